#pragma once
// Printing a window's page through WebKitGTK's print operation, with zero page margins.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zv::platform::gtk::print {

// With a path: prints into that PDF file through GTK's file backend without any dialog. Without
// one: runs the print dialog, modal for the view's window, and prints when the user confirms.
// Returns when the printing has finished, so the page keeps its content in place until then (main
// thread; the loop runs meanwhile, as under any dialog); a failure reported by WebKit is returned.
std::expected<void, std::string> drucken(WebKitWebView* view, const std::optional<std::filesystem::path>& pdf);

}  // namespace zv::platform::gtk::print
