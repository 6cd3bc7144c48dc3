#include "common/sheet_package.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/i18n.hpp"
#include "common/library_text.hpp"

namespace zv::common::sheet_reader {

namespace {

// Office parts nest a few levels; the text collectors walk the tree recursively, so a
// document nested deeper than this is refused before any of them runs.
constexpr std::size_t max_xml_depth = 256;

void refuse_deep_nesting(const pugi::xml_document& doc, std::string_view part) {
  pugi::xml_node n = doc.first_child();
  std::size_t depth = 1;
  while (n) {
    if (n.first_child()) {
      if (++depth > max_xml_depth) {
        throw Error(fmt::format(fmt::runtime(i18n::tr("{}: XML tiefer verschachtelt als {} Elemente",
                                                      "{}: XML nested deeper than {} elements")),
                                part, max_xml_depth));
      }
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n) n = n.next_sibling();
  }
}

// Element starts ("<" before a name): comments, declarations and end tags do not count.
void refuse_many_elements(std::string_view bytes, std::string_view part, const Limits& limits) {
  std::uint64_t elements = 0;
  for (std::size_t at = bytes.find('<'); at != std::string_view::npos; at = bytes.find('<', at + 1)) {
    if (at + 1 < bytes.size() && (bytes[at + 1] == '/' || bytes[at + 1] == '!' || bytes[at + 1] == '?')) continue;
    if (++elements > limits.max_xml_elements) {
      throw Error(fmt::format(fmt::runtime(i18n::tr("{}: mehr als {} XML-Elemente", "{}: more than {} XML elements")),
                              part, limits.max_xml_elements));
    }
  }
}

std::string dir_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string{} : std::string(path.substr(0, slash + 1));
}

// A relationship target resolved against the folder of the part that names it.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  std::string joined =
      target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_dir) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// XML: office documents never carry a DTD, so one is refused outright; pugixml expands no
// entities beyond the predefined ones.

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view local_name(const pugi::xml_attribute& attr) {
  std::string_view name = attr.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  }
  return {};
}

pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view name, bool prefixed) {
  for (auto a : node.attributes()) {
    if (local_name(a) != name) continue;
    if (prefixed != (std::string_view(a.name()).find(':') != std::string_view::npos)) continue;
    return a;
  }
  return {};
}

std::unique_ptr<pugi::xml_document> parse_xml(const std::string& bytes, std::string_view part, const Limits& limits) {
  refuse_many_elements(bytes, part, limits);
  auto doc = std::make_unique<pugi::xml_document>();
  // Without parse_doctype pugixml would skip a DTD silently; refuse it instead.
  const auto result =
      doc->load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto);
  if (!result)
    throw Error(fmt::format(fmt::runtime(i18n::tr("{}: XML-Fehler: {} an Stelle {}", "{}: XML error: {} at offset {}")),
                            part, library_text::xml(result.status), result.offset));
  for (auto node : doc->children()) {
    if (node.type() == pugi::node_doctype)
      throw Error(fmt::format(fmt::runtime(i18n::tr("{}: Dokumenttyp-Deklarationen sind nicht erlaubt",
                                                    "{}: document type declarations are not allowed")),
                              part));
  }
  refuse_deep_nesting(*doc, part);
  return doc;
}

// "_rels/NAME.rels" beside the part names its relationships.
std::unordered_map<std::string, Relationship> relationships(Archive& zip, const std::string& part) {
  std::unordered_map<std::string, Relationship> out;
  const std::string dir = dir_of(part);
  const std::string rels = dir + "_rels/" + part.substr(dir.size()) + ".rels";
  const auto bytes = zip.read(rels);
  if (!bytes) return out;
  const auto doc = parse_xml(*bytes, rels, zip.limits());
  for (auto rel : child(*doc, "Relationships").children()) {
    if (local_name(rel) != "Relationship") continue;
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    out[rel.attribute("Id").value()] = {rel.attribute("Type").value(),
                                        resolve_target(dir, rel.attribute("Target").value())};
  }
  return out;
}

std::string main_part(Archive& zip) {
  for (const auto& [id, rel] : relationships(zip, ".rels")) {
    // "_rels/.rels" sits at the root: the part name "" with ".rels" appended.
    (void)id;
    if (rel.type.ends_with("/officeDocument")) return rel.target;
  }
  if (zip.has("xl/workbook.xml")) return "xl/workbook.xml";
  if (zip.has("xl/workbook.bin")) return "xl/workbook.bin";
  return {};
}

bool is_ods(Archive& zip) {
  if (const auto mime = zip.read("mimetype")) {
    return mime->starts_with("application/vnd.oasis.opendocument.spreadsheet");
  }
  return false;
}

}  // namespace zv::common::sheet_reader
