#pragma once
// Every test of a program that includes this header starts with an empty process-wide upload
// register: what one test registers is unknown to the next, whether the cases run one process each
// or all in one.
#include <gtest/gtest.h>

#include "media/upload.hpp"

namespace zv::testing {

class FreshUploadRegister : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { media::upload::prozess_register().leeren(); }
};

inline const bool fresh_upload_register_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshUploadRegister);
  return true;
}();

}  // namespace zv::testing
