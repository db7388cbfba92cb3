#pragma once

#include <stdexcept>
#include <string>

// Raised by every stream in base/ when the stream itself cannot go on: a file
// that will not open, an inner stream that lands somewhere else than asked,
// a short write-back. Callers at a subsystem's edge turn it into a message.
class EStreamError : public std::runtime_error {
public:
  explicit EStreamError(const std::string& message) : std::runtime_error(message) {}
};
