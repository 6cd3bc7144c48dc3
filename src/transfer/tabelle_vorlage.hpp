#pragma once
// The empty question spreadsheet: nine example questions and a notes sheet that explains the columns.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/export_tabelle.hpp"

namespace zv::transfer::tabelle_vorlage {

// The nine example rows, German unless lang is exactly "en".
std::vector<export_tabelle::Ausgabe> beispiele(std::string_view lang);

// The rows of the notes sheet as (column, meaning); the first is its header.
std::vector<std::pair<std::string_view, std::string_view>> hinweise(std::string_view lang);

// Writes the template workbook to path; throws export_tabelle::xlsx_err on a refusal of the writer.
void vorlage(const std::string& path, std::string_view lang);

}  // namespace zv::transfer::tabelle_vorlage
