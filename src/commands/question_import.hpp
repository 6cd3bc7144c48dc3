#pragma once
// Commands of the question import: the preview of an import text and its commit into the bank.
namespace zv::commands {
class Registry;
}

namespace zv::commands::question_import {

void bind(Registry& registry);

}  // namespace zv::commands::question_import
