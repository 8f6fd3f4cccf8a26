// Table-driven gtest suites: each row carries a `name`, which becomes the
// case's test name and leads the printed parameter, so that a failure names
// its row (gtest would otherwise print the row as a dump of its bytes).
#pragma once

#include <cctype>
#include <ostream>
#include <string>

// For INSTANTIATE_TEST_SUITE_P: the row's name with everything but letters
// and digits turned into '_', the only characters gtest takes in a name.
struct RowName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.name;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};

// The start of a row's PrintTo: its name, quoted as written.
inline std::ostream& PrintRowName(const char* name, std::ostream& out) {
  return out << '"' << name << '"';
}
