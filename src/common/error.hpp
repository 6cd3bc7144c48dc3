#pragma once
// The failure value of store functions and commands, and network failure texts.
#include <exception>
#include <string>
#include <string_view>

namespace zv {

namespace common::http {
struct Failure;
}

class AppError : public std::exception {
 public:
  enum class Kind { Db, Invalid, NotFound, Io };

  static AppError db(std::string database_text);
  static AppError invalid(std::string message);
  static AppError not_found();
  static AppError io(std::string message);
  static AppError out_of_memory();
  // The error a command boundary reports for the exception in flight
  // (an AppError as is, a database exception as Db, anything else as Invalid).
  static AppError from_current_exception();

  Kind kind() const noexcept { return kind_; }
  std::string_view code() const noexcept;
  // The carried text: the database's own text for Db, the message for Invalid and Io.
  const std::string& detail() const noexcept { return detail_; }
  // Text form; generated parts follow the interface language current now.
  std::string message() const;
  // {"code":…,"message":…}, members in this order.
  std::string to_json() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  AppError(Kind kind, std::string detail);
  Kind kind_;
  std::string detail_;
  std::string what_;
};

namespace error {
// A bilingual, readable text for a failure of the blocking HTTP client.
std::string netz_fehler(const common::http::Failure& failure);
}  // namespace error

}  // namespace zv
