// The walk over the output modules: the first that opens plays, a failure
// falls through to the next, and when all fail the first one's text is
// reported; a sound system that is there but does not answer ends the walk. And the order the player tries its real modules in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/output/SoundOutput.h"
#include "platform/linux/output/SoundOutputModules.h"

namespace {

// Which modules the walk asked to open, in order.
std::vector<std::string> g_tried;

class FakeOutput final : public SoundOutput {
 public:
  explicit FakeOutput(std::string module) : module_(std::move(module)) {}
  bool Write(const float*, std::size_t) override { return true; }
  bool Drain() override { return true; }
  void Abort() override {}
  void Flush() override {}
  std::string FailureText() const override { return {}; }
  const std::string& Module() const { return module_; }

 private:
  std::string module_;
};

std::unique_ptr<SoundOutput> OpensFine(int, int) {
  g_tried.push_back("fine");
  return std::make_unique<FakeOutput>("fine");
}
std::unique_ptr<SoundOutput> NoServer(int, int) {
  g_tried.push_back("no server");
  throw SoundOutputError("Connection refused");
}
std::unique_ptr<SoundOutput> NoDevice(int, int) {
  g_tried.push_back("no device");
  throw SoundOutputError("No such file or directory");
}

std::unique_ptr<SoundOutput> NoAnswer(int, int) {
  g_tried.push_back("no answer");
  throw SoundOutputUnresponsive("The sound server did not answer.");
}

const SoundOutputModule kFine{"fine", &OpensFine};
const SoundOutputModule kNoAnswer{"no answer", &NoAnswer};
const SoundOutputModule kNoServer{"no server", &NoServer};
const SoundOutputModule kNoDevice{"no device", &NoDevice};

struct WalkCase {
  const char* name;
  std::vector<const SoundOutputModule*> modules;
  std::vector<std::string> tried;
  const char* opened;  // the module whose output came back, or null
  const char* error;   // the text thrown, or null
};

const WalkCase kWalks[] = {
    {"the first opens", {&kFine, &kNoServer}, {"fine"}, "fine", nullptr},
    {"falls back to the next", {&kNoServer, &kFine}, {"no server", "fine"}, "fine", nullptr},
    {"stops at the first that opens",
     {&kNoServer, &kFine, &kNoDevice},
     {"no server", "fine"},
     "fine",
     nullptr},
    {"all fail: the first one's text",
     {&kNoServer, &kNoDevice},
     {"no server", "no device"},
     nullptr,
     "Connection refused"},
    {"all fail, other order", {&kNoDevice, &kNoServer}, {"no device", "no server"}, nullptr,
     "No such file or directory"},
    {"a server that does not answer ends the walk", {&kNoAnswer, &kFine}, {"no answer"},
     nullptr, "The sound server did not answer."},
};

TEST(OpenSoundOutput, WalksTheModulesInOrder) {
  for (const auto& c : kWalks) {
    SCOPED_TRACE(c.name);
    g_tried.clear();
    std::string opened, error;
    try {
      auto output = OpenSoundOutput(c.modules, 44100, 2);
      opened = static_cast<const FakeOutput&>(*output).Module();
    } catch (const SoundOutputError& e) {
      error = e.what();
    }
    EXPECT_EQ(g_tried, c.tried);
    EXPECT_EQ(opened, c.opened ? c.opened : "");
    EXPECT_EQ(error, c.error ? c.error : "");
  }
}

TEST(SoundOutputModules, DesktopServerFirstThenAlsa) {
  std::vector<std::string> names;
  for (const SoundOutputModule* module : SoundOutputModules()) names.push_back(module->name);
  EXPECT_EQ(names, (std::vector<std::string>{"pulse", "alsa"}));
}

}  // namespace
