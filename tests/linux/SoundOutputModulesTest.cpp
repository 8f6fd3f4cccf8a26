// The walk over the output modules: the first that opens plays, a failure
// falls through to the next, and when all fail the first one's text is
// reported; a sound system that is there but does not answer ends the walk.
// A connection begun early goes to its own module only, once. And the order
// the player tries its real modules in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/output/AlsaOutput.h"
#include "platform/linux/output/PulseOutput.h"
#include "platform/linux/output/SoundOutput.h"
#include "platform/linux/output/SoundOutputModules.h"

namespace {

// Which modules the walk asked to open, in order.
std::vector<std::string> g_tried;

class FakeOutput final : public SoundOutput {
 public:
  explicit FakeOutput(std::string module) : module_(std::move(module)) {}
  bool Write(const float*, std::size_t) override { return true; }
  std::size_t WriteWithoutWaiting(const float*, std::size_t count) override { return count; }
  bool Drain() override { return true; }
  void Abort() override {}
  void Flush() override {}
  std::string FailureText() const override { return {}; }
  const std::string& Module() const { return module_; }

 private:
  std::string module_;
};

std::unique_ptr<SoundOutput> OpensFine(int, const ChannelLayout&) {
  g_tried.push_back("fine");
  return std::make_unique<FakeOutput>("fine");
}
std::unique_ptr<SoundOutput> NoServer(int, const ChannelLayout&) {
  g_tried.push_back("no server");
  throw SoundOutputError("Connection refused");
}
std::unique_ptr<SoundOutput> NoDevice(int, const ChannelLayout&) {
  g_tried.push_back("no device");
  throw SoundOutputError("No such file or directory");
}

std::unique_ptr<SoundOutput> NoAnswer(int, const ChannelLayout&) {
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

// The module whose output one walk opened, or the text it threw.
struct WalkResult {
  std::string opened, error;
};

WalkResult Walk(const std::vector<const SoundOutputModule*>& modules, EarlySoundOutput early = {}) {
  WalkResult result;
  try {
    auto output = OpenSoundOutput(modules, 44100, DefaultChannelLayout(2), std::move(early));
    result.opened = static_cast<const FakeOutput&>(*output).Module();
  } catch (const SoundOutputError& e) {
    result.error = e.what();
  }
  return result;
}

TEST(OpenSoundOutput, WalksTheModulesInOrder) {
  for (const auto& c : kWalks) {
    SCOPED_TRACE(c.name);
    g_tried.clear();
    const auto [opened, error] = Walk(c.modules);
    EXPECT_EQ(g_tried, c.tried);
    EXPECT_EQ(opened, c.opened ? c.opened : "");
    EXPECT_EQ(error, c.error ? c.error : "");
  }
}

// An early connection that remembers whether its module finished it.
class FakeConnection final : public SoundOutputConnection {
 public:
  explicit FakeConnection(bool works) : works_(works) {}
  bool works_;
};

std::unique_ptr<SoundOutputConnection> ConnectsEarly() {
  g_tried.push_back("connect early");
  return std::make_unique<FakeConnection>(true);
}
std::unique_ptr<SoundOutputConnection> ConnectsEarlyToNothing() {
  g_tried.push_back("connect early");
  return std::make_unique<FakeConnection>(false);
}
std::unique_ptr<SoundOutputConnection> CannotStart() {
  g_tried.push_back("connect early");
  throw SoundOutputError("No such file or directory");
}
std::unique_ptr<SoundOutput> FinishesEarly(std::unique_ptr<SoundOutputConnection> early, int,
                                           const ChannelLayout&) {
  const bool works = static_cast<FakeConnection&>(*early).works_;
  g_tried.push_back(works ? "finish early" : "finish early: refused");
  if (!works) throw SoundOutputError("Connection refused");
  return std::make_unique<FakeOutput>("early");
}
std::unique_ptr<SoundOutput> OpensLate(int, const ChannelLayout&) {
  g_tried.push_back("open late");
  return std::make_unique<FakeOutput>("late");
}

const SoundOutputModule kEarly{"early", &OpensLate, &ConnectsEarly, &FinishesEarly};
const SoundOutputModule kEarlyToNothing{"early, no server", &OpensLate, &ConnectsEarlyToNothing,
                                        &FinishesEarly};
const SoundOutputModule kEarlyCannotStart{"early, cannot start", &OpensLate, &CannotStart,
                                          &FinishesEarly};

struct EarlyCase {
  const char* name;
  std::vector<const SoundOutputModule*> modules;
  int opens;  // how many outputs are opened with the same early start
  std::vector<std::string> tried;
  const char* opened;  // the last open's output, or null
  const char* error;   // the last open's text, or null
};

const EarlyCase kEarlyCases[] = {
    {"the first module finishes what it began", {&kEarly, &kFine}, 1,
     {"connect early", "finish early"}, "early", nullptr},
    {"a second open starts afresh", {&kEarly, &kFine}, 2,
     {"connect early", "finish early", "open late"}, "late", nullptr},
    {"an early connection that failed falls through to the next module",
     {&kEarlyToNothing, &kFine}, 1, {"connect early", "finish early: refused", "fine"}, "fine",
     nullptr},
    {"and when nothing else opens, its text is the one reported",
     {&kEarlyToNothing, &kNoDevice}, 1,
     {"connect early", "finish early: refused", "no device"}, nullptr, "Connection refused"},
    {"one that could not even start leaves the module its plain open",
     {&kEarlyCannotStart, &kFine}, 1, {"connect early", "open late"}, "late", nullptr},
    {"only the first module connects early", {&kFine, &kEarly}, 1, {"fine"}, "fine", nullptr},
    {"a module without an early step", {&kNoServer, &kFine}, 1, {"no server", "fine"}, "fine",
     nullptr},
};

TEST(OpenSoundOutput, AnEarlyConnectionIsFinishedByItsModuleOnce) {
  for (const auto& c : kEarlyCases) {
    SCOPED_TRACE(c.name);
    g_tried.clear();
    EarlySoundOutput early = ConnectSoundOutputEarly(c.modules);
    WalkResult last;
    // The device hands its early connection to the first open only.
    for (int i = 0; i < c.opens; ++i) last = Walk(c.modules, std::exchange(early, {}));
    const auto& [opened, error] = last;
    EXPECT_EQ(g_tried, c.tried);
    EXPECT_EQ(opened, c.opened ? c.opened : "");
    EXPECT_EQ(error, c.error ? c.error : "");
  }
}

// The desktop's sound server first, where the early connection gives its
// handshake a head start (only the first module gets one); ALSA's default
// device, which usually leads to the same server, only when that failed.
TEST(SoundOutputModules, TheSoundServerFirstWithItsHeadStartThenAlsa) {
  const auto modules = SoundOutputModules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules.front(), &PulseOutputModule);
  EXPECT_NE(modules.front()->connect_early, nullptr);
  EXPECT_EQ(modules.back(), &AlsaOutputModule);
  for (const SoundOutputModule* module : modules) {
    SCOPED_TRACE(module->name);
    EXPECT_NE(module->open, nullptr);
    // The walk finishes a connection begun early only through this.
    EXPECT_EQ(module->connect_early != nullptr, module->open_connected != nullptr);
  }
}

}  // namespace
