#include "platform/linux/decode/midi/FluidSynthLibrary.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/linux/decode/DecoderLibraryNames.h"
#include "platform/linux/limits/AddressSpaceProbe.h"
#include "platform/linux/limits/ProcessRoom.h"

namespace {

// Set by the log function, taken by RanOutOfMemory(). FluidSynth logs from
// whichever thread runs into the failure.
std::atomic<bool> out_of_memory_logged{false};

// Nothing reaches standard error, which belongs to the player's report;
// only FluidSynth's own word for an allocation that failed is kept.
void NoteLogLine(int, const char* message, void*) {
  if (message != nullptr && std::strstr(message, "Out of memory") != nullptr) {
    out_of_memory_logged.store(true);
  }
}

bool RanOutOfMemory() { return out_of_memory_logged.exchange(false); }

// Not every allocation in FluidSynth is checked. Its lists
// (fluid_list_append and fluid_list_prepend, which the sound font parser
// calls for every zone and generator) write through whatever malloc gave
// them. Under an address-space limit the load runs out somewhere: mostly at
// a large, checked allocation, but now and then at one of those 16-byte
// nodes, and the process died of SIGSEGV (at limits between about 43 and 54
// MB, and wherever the pulse thread's memory pool was mapped in the middle
// of the load, 1 start in 25 or so). Where it runs out depends on the
// address-space layout and on that thread, so no room reserved before the
// load (what it needs depends on the sound font, 28 MiB for FluidR3_GM
// with the instruments it loads at once) could rule it out, and a load in
// another process would leave its synthesizer there. So the calls that
// allocate run guarded: a fault on the first page, which nothing is ever
// mapped at, is a null pointer written through, and it ends the guarded
// call instead of the process. The synthesizer is then abandoned, never
// called again: nothing else of FluidSynth's is held at that moment (no
// lock: the synthesizer's API lock is off, one thread drives it), only
// what it had allocated so far is lost, and the process reports and ends.
// Whether it was memory is confirmed as for any other failure
// (MemoryRanOut).
constexpr std::uintptr_t kNeverMappedBelow = 4096;

thread_local sigjmp_buf* fault_exit = nullptr;
struct sigaction fault_action_before;
std::atomic<bool> faulted_on_null{false};

void OnFault(int, siginfo_t* info, void*) {
  if (fault_exit != nullptr && reinterpret_cast<std::uintptr_t>(info->si_addr) < kNeverMappedBelow)
    siglongjmp(*fault_exit, 1);
  // Not ours: the fault comes again on return, to whoever handled it
  // before (by default, the end of the process).
  sigaction(SIGSEGV, &fault_action_before, nullptr);
}

void GuardAgainstNullFaults() {
  struct sigaction action = {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &fault_action_before);
}

bool Faulted() { return faulted_on_null.load(); }

// Runs `call`; false when it faulted on a null pointer.
template <class Call>
bool RunGuarded(Call& call) {
  sigjmp_buf exit;
  sigjmp_buf* volatile outer = fault_exit;
  if (sigsetjmp(exit, 1) != 0) {
    fault_exit = outer;
    faulted_on_null.store(true);
    if (MemoryRanOut()) out_of_memory_logged.store(true);
    return false;
  }
  fault_exit = &exit;
  call();
  fault_exit = outer;
  return true;
}

// FluidSynth's own functions behind the guarded ones of the table.
FluidSynthLibrary unguarded;

template <class Result, class... Params, class... Args>
Result CallGuarded(Result failed, Result (*function)(Params...), Args... args) {
  Result result = failed;
  auto call = [&] { result = function(args...); };
  return RunGuarded(call) ? result : failed;
}

fluid_settings_t* GuardedNewSettings() {
  return CallGuarded<fluid_settings_t*>(nullptr, unguarded.new_settings);
}

fluid_synth_t* GuardedNewSynth(fluid_settings_t* settings) {
  return CallGuarded<fluid_synth_t*>(nullptr, unguarded.new_synth, settings);
}

int GuardedSfload(fluid_synth_t* synth, const char* path, int reset_presets) {
  return CallGuarded(FLUID_FAILED, unguarded.synth_sfload, synth, path, reset_presets);
}

int GuardedWriteFloat(fluid_synth_t* synth, int len, void* lout, int loff, int lincr, void* rout,
                      int roff, int rincr) {
  return CallGuarded(FLUID_FAILED, unguarded.synth_write_float, synth, len, lout, loff, lincr, rout,
                     roff, rincr);
}

fluid_player_t* GuardedNewPlayer(fluid_synth_t* synth) {
  return CallGuarded<fluid_player_t*>(nullptr, unguarded.new_player, synth);
}

int GuardedPlayerAddMem(fluid_player_t* player, const void* buffer, size_t length) {
  return CallGuarded(FLUID_FAILED, unguarded.player_add_mem, player, buffer, length);
}

int GuardedPlayerPlay(fluid_player_t* player) {
  return CallGuarded(FLUID_FAILED, unguarded.player_play, player);
}

// The table's calls that allocate on their way go through the guard.
void Guard(FluidSynthLibrary& fluid) {
  unguarded = fluid;
  fluid.new_settings = GuardedNewSettings;
  fluid.new_synth = GuardedNewSynth;
  fluid.synth_sfload = GuardedSfload;
  fluid.synth_write_float = GuardedWriteFloat;
  fluid.new_player = GuardedNewPlayer;
  fluid.player_add_mem = GuardedPlayerAddMem;
  fluid.player_play = GuardedPlayerPlay;
  fluid.faulted = Faulted;
  GuardAgainstNullFaults();
}

// GLib's, which FluidSynth's sound font loader (libinstpatch) reports its
// failed assertions through, on standard error by default; declared here
// because the player has no GLib headers of its own to include.
using GLogFunc = void (*)(const char* domain, int level, const char* message, void* data);
using GLogSetDefaultHandler = GLogFunc (*)(GLogFunc handler, void* data);

void DiscardGLibMessage(const char*, int, const char*, void*) {}

// What the constructors of FluidSynth's libraries allocate as they are
// loaded (GLib's and GObject's own tables: 320 KiB measured), held in the
// heap for them (see HeapRoom) with room to spare: GLib ends the process
// when one of its allocations fails, and under an address-space limit that
// lets the libraries be mapped but leaves nothing after them it did, now
// and then (SIGABRT, SIGTRAP).
constexpr std::size_t kLibraryConstructorBytes = 4u << 20;

LoadedTable<FluidSynthLibrary> Load() {
  LoadedTable<FluidSynthLibrary> loaded;
  HeapRoom room(kLibraryConstructorBytes);
  if (!room.Held()) {
    loaded.failure = {OnDemandLibrary::Failure::kNoMemory, kSonameFluidsynth, "no heap room"};
    return loaded;
  }
  room.Release();
  static OnDemandLibrary library(kSonameFluidsynth);
  FluidSynthLibrary& fluid = loaded.table;
  library.Resolve("fluid_set_log_function", fluid.set_log_function);
  library.Resolve("new_fluid_settings", fluid.new_settings);
  library.Resolve("delete_fluid_settings", fluid.delete_settings);
  library.Resolve("fluid_settings_setint", fluid.settings_setint);
  library.Resolve("fluid_settings_setnum", fluid.settings_setnum);
  library.Resolve("fluid_settings_setstr", fluid.settings_setstr);
  library.Resolve("new_fluid_synth", fluid.new_synth);
  library.Resolve("delete_fluid_synth", fluid.delete_synth);
  library.Resolve("fluid_synth_sfload", fluid.synth_sfload);
  library.Resolve("fluid_synth_write_float", fluid.synth_write_float);
  library.Resolve("new_fluid_player", fluid.new_player);
  library.Resolve("delete_fluid_player", fluid.delete_player);
  library.Resolve("fluid_player_add_mem", fluid.player_add_mem);
  library.Resolve("fluid_player_play", fluid.player_play);
  library.Resolve("fluid_player_get_status", fluid.player_get_status);
  library.Resolve("fluid_player_get_current_tick", fluid.player_get_current_tick);
  library.Resolve("fluid_player_get_total_ticks", fluid.player_get_total_ticks);
  loaded.failure = FirstFailure(library);
  if (!loaded.ok()) return loaded;
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
    fluid.set_log_function(level, NoteLogLine, nullptr);
  }
  fluid.ran_out_of_memory = RanOutOfMemory;
  Guard(fluid);
  GLogSetDefaultHandler glib_set_default_handler = nullptr;
  library.ResolveOptional("g_log_set_default_handler", glib_set_default_handler);
  if (glib_set_default_handler != nullptr) glib_set_default_handler(DiscardGLibMessage, nullptr);
  return loaded;
}

}  // namespace

const LoadedTable<FluidSynthLibrary>& FluidSynth() {
  static const LoadedTable<FluidSynthLibrary> library = Load();
  return library;
}

const char* FluidSynthPackage() { return kPackageFluidsynth; }
