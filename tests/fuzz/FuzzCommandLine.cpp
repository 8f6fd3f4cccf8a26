// Arbitrary bytes as the raw command line that Windows hands the player,
// split, decoded and converted the way FormCreate does it. Besides crashes
// and undefined behaviour it catches wrong answers: the splitter must agree
// with itself across character widths, and every number the decoder accepts
// or rejects must agree with an independent reading of the number rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/WideText.h"
#include "IndependentIntegerReading.h"
#include "core/CommandLineSplitter.h"
#include "core/DecodePlayRequest.h"
#include "core/Exceptions.h"
#include "core/IntegerConversion.h"
#include "core/TickConversion.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();  // libFuzzer keeps the input as a crash
}

// No argument is empty or holds a quote: quotes only ever delimit.
template <class CharT>
void CheckArguments(const std::vector<std::basic_string<CharT>>& arguments) {
  for (const auto& argument : arguments) {
    Require(!argument.empty());
    Require(argument.find(CharT('"')) == std::basic_string<CharT>::npos);
  }
}

const std::string kMessageTail = "' ist kein g\xC3\xBCltiger Integerwert";

void CheckDecoding(const std::vector<std::string>& arguments) {
  try {
    const PlayRequest request = DecodePlayRequest(arguments);
    // The first "=" ends the path, so none is left in it.
    Require(request.FilePath.find('=') == std::string::npos);
    if (!request.FilePath.empty()) Require(CharCode(request.FilePath[0]) > 32);
    // Both positions go on to the player; the rounding must not overflow.
    TicksToMilliseconds(request.StartTicks);
    TicksToMilliseconds(request.EndTicks);
  } catch (const EConvertError& error) {
    // The message quotes a text that the independent reading also rejects.
    const std::string& message = error.Message;
    Require(message.size() >= 1 + kMessageTail.size() && message[0] == '\'');
    Require(message.compare(message.size() - kMessageTail.size(),
                            kMessageTail.size(), kMessageTail) == 0);
    const std::string quoted =
        message.substr(1, message.size() - 1 - kMessageTail.size());
    Require(!ReadIntegerIndependently(quoted).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A raw command line ends at its first NUL, as the platform's does.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string line = bytes.substr(0, bytes.find('\0'));

  const auto narrow = SplitCommandLine(line.c_str());
  const auto wide = SplitCommandLine(Widen(line).c_str());
  CheckArguments(narrow);
  CheckArguments(wide);
  Require(wide.size() == narrow.size());
  for (std::size_t i = 0; i < narrow.size(); ++i) Require(wide[i] == Widen(narrow[i]));

  CheckDecoding(narrow);

  // The whole input as one number text, embedded NULs included.
  const auto value = TryStrToInt64(bytes);
  const auto expected = ReadIntegerIndependently(bytes);
  Require(value == expected);
  Require(TryStrToInt64(Widen(bytes)) == expected);
  return 0;
}
