// Failures travel as exceptions carrying a user-visible message; the
// application's error report shows them (see app/Forms.h).
#pragma once

#include <exception>

#include "core/Text.h"

class Exception : public std::exception {
 public:
  explicit Exception(String message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return "Exception"; }
  String Message;
};

// A text that is not a valid integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* what() const noexcept override { return "EConvertError"; }
};

// The media device could not be opened.
class EMCIDeviceError : public Exception {
 public:
  using Exception::Exception;
  const char* what() const noexcept override { return "EMCIDeviceError"; }
};
