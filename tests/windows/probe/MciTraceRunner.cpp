// The MCI commands a program sends, as the Wine tests see them. Starts the
// player as a process it debugs, and once the player's imports are bound
// (its entry point is reached) points the player's import of winmm's
// mciSendCommandW at a few instructions of its own in the player: a
// breakpoint, the call passed on to winmm, a breakpoint. At the first it
// reads the command, its flags and the structure they select out of the
// player's memory; at the second what winmm answered. The player's file is
// the one that ships, unchanged: only its memory is changed, in one pointer.
// 32-bit only (the stub is i386 code).
//
// Usage: mci_trace_runner.exe TRACE EXE LINE-HEX TIMEOUT-MS [HANG-AT]
// Appends one line of JSON per command to TRACE, then one line
// {"exit_code":N} (or {"timed_out":true}, after which the player is ended).
// With HANG-AT (a command's name, "MCI_CLOSE"), the first call of that
// command never returns: it is not passed on, and the calling thread spins
// where it is, as in a device whose close never comes back; its line has
// "hung":true and no result. A call the player was still in when it ended
// has "unanswered":true and no result.
#include <windows.h>

#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Name {
  DWORD value;
  const char* name;
};

constexpr Name kCommonFlags[] = {{MCI_NOTIFY, "MCI_NOTIFY"}, {MCI_WAIT, "MCI_WAIT"}};
constexpr Name kOpenFlags[] = {
    {MCI_OPEN_TYPE, "MCI_OPEN_TYPE"},       {MCI_OPEN_TYPE_ID, "MCI_OPEN_TYPE_ID"},
    {MCI_OPEN_ELEMENT, "MCI_OPEN_ELEMENT"}, {MCI_OPEN_ELEMENT_ID, "MCI_OPEN_ELEMENT_ID"},
    {MCI_OPEN_SHAREABLE, "MCI_OPEN_SHAREABLE"}, {MCI_OPEN_ALIAS, "MCI_OPEN_ALIAS"}};
constexpr Name kPlayFlags[] = {{MCI_FROM, "MCI_FROM"}, {MCI_TO, "MCI_TO"}};
constexpr Name kSetFlags[] = {{MCI_SET_TIME_FORMAT, "MCI_SET_TIME_FORMAT"},
                              {MCI_SET_DOOR_OPEN, "MCI_SET_DOOR_OPEN"},
                              {MCI_SET_DOOR_CLOSED, "MCI_SET_DOOR_CLOSED"},
                              {MCI_SET_AUDIO, "MCI_SET_AUDIO"},
                              {MCI_SET_VIDEO, "MCI_SET_VIDEO"}};
constexpr Name kStatusFlags[] = {{MCI_STATUS_ITEM, "MCI_STATUS_ITEM"}, {MCI_TRACK, "MCI_TRACK"}};
constexpr Name kNoFlags[] = {{0, ""}};
constexpr Name kCommands[] = {
    {MCI_OPEN, "MCI_OPEN"},   {MCI_CLOSE, "MCI_CLOSE"},   {MCI_PLAY, "MCI_PLAY"},
    {MCI_SET, "MCI_SET"},     {MCI_STATUS, "MCI_STATUS"}, {MCI_PAUSE, "MCI_PAUSE"},
    {MCI_STOP, "MCI_STOP"},   {MCI_SEEK, "MCI_SEEK"},     {MCI_RESUME, "MCI_RESUME"},
    {MCI_INFO, "MCI_INFO"},   {MCI_CUE, "MCI_CUE"},       {MCI_GETDEVCAPS, "MCI_GETDEVCAPS"}};
constexpr Name kTimeFormats[] = {
    {MCI_FORMAT_MILLISECONDS, "MCI_FORMAT_MILLISECONDS"}, {MCI_FORMAT_HMS, "MCI_FORMAT_HMS"},
    {MCI_FORMAT_MSF, "MCI_FORMAT_MSF"},       {MCI_FORMAT_FRAMES, "MCI_FORMAT_FRAMES"},
    {MCI_FORMAT_SMPTE_24, "MCI_FORMAT_SMPTE_24"}, {MCI_FORMAT_TMSF, "MCI_FORMAT_TMSF"},
    {MCI_FORMAT_BYTES, "MCI_FORMAT_BYTES"},   {MCI_FORMAT_SAMPLES, "MCI_FORMAT_SAMPLES"}};

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
  return text;
}

template <size_t N>
std::string NameOf(const Name (&names)[N], DWORD value) {
  for (const Name& name : names)
    if (name.value == value) return name.name;
  return Hex(value);
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string result(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      size, nullptr, nullptr);
  return result;
}

// The flags by name; a bit no table names stays in hexadecimal, so that
// nothing the caller set goes unseen.
template <size_t N>
std::string FlagList(DWORD flags, const Name (&own)[N]) {
  std::string list;
  auto add = [&](const std::string& name) { list += (list.empty() ? "" : ",") + Quoted(name); };
  for (const Name& name : kCommonFlags)
    if (flags & name.value) add(name.name), flags &= ~name.value;
  for (const Name& name : own)
    if (name.value && (flags & name.value)) add(name.name), flags &= ~name.value;
  if (flags) add(Hex(flags));
  return "[" + list + "]";
}

class Player {
 public:
  explicit Player(HANDLE process) : process_(process) {}

  template <class T>
  T Read(DWORD address) const {
    T value{};
    SIZE_T done = 0;
    ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(static_cast<ULONG_PTR>(address)),
                      &value, sizeof value, &done);
    return value;
  }

  // A NUL-terminated UTF-16 text, at most MAX_PATH * 4 units.
  std::wstring ReadText(DWORD address) const {
    std::wstring text;
    for (DWORD at = address; address && text.size() < MAX_PATH * 4; at += 2) {
      const auto unit = Read<wchar_t>(at);
      if (unit == L'\0') break;
      text.push_back(unit);
    }
    return text;
  }

  void Write(DWORD address, const void* bytes, SIZE_T size) const {
    auto* target = reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(address));
    DWORD protection = 0;
    VirtualProtectEx(process_, target, size, PAGE_EXECUTE_READWRITE, &protection);
    SIZE_T done = 0;
    WriteProcessMemory(process_, target, bytes, size, &done);
    VirtualProtectEx(process_, target, size, protection, &protection);
    FlushInstructionCache(process_, target, size);
  }

 private:
  HANDLE process_;
};

// The fields of one call, read at its entry: the arguments are on the
// stack above the return address, in stdcall order.
std::string DescribeCall(const Player& player, DWORD stack) {
  const auto device = player.Read<DWORD>(stack + 4);
  const auto command = player.Read<DWORD>(stack + 8);
  const auto flags = player.Read<DWORD>(stack + 12);
  const auto parameters = player.Read<DWORD>(stack + 16);
  std::string fields = "{\"device\":" + std::to_string(device) +
                       ",\"command\":" + Quoted(NameOf(kCommands, command));
  auto field = [&](const char* key, const std::string& value) {
    fields += ",\"" + std::string(key) + "\":" + value;
  };
  // Every parameter structure starts with dwCallback (a DWORD_PTR).
  if (parameters && (flags & MCI_NOTIFY))
    field("callback_set", player.Read<DWORD>(parameters) ? "true" : "false");
  switch (command) {
    case MCI_OPEN:
      // MCI_OPEN_PARMSW: dwCallback, wDeviceID, lpstrDeviceType,
      // lpstrElementName, lpstrAlias.
      field("flags", FlagList(flags, kOpenFlags));
      if ((flags & MCI_OPEN_TYPE) && !(flags & MCI_OPEN_TYPE_ID))
        field("device_type", Quoted(Utf8(player.ReadText(player.Read<DWORD>(parameters + 8)))));
      if ((flags & MCI_OPEN_ELEMENT) && !(flags & MCI_OPEN_ELEMENT_ID))
        field("element", Quoted(Utf8(player.ReadText(player.Read<DWORD>(parameters + 12)))));
      break;
    case MCI_PLAY:
      // MCI_PLAY_PARMS: dwCallback, dwFrom, dwTo.
      field("flags", FlagList(flags, kPlayFlags));
      if (flags & MCI_FROM) field("from", std::to_string(player.Read<DWORD>(parameters + 4)));
      if (flags & MCI_TO) field("to", std::to_string(player.Read<DWORD>(parameters + 8)));
      break;
    case MCI_SET:
      // MCI_SET_PARMS: dwCallback, dwTimeFormat, dwAudio.
      field("flags", FlagList(flags, kSetFlags));
      if (flags & MCI_SET_TIME_FORMAT)
        field("time_format", Quoted(NameOf(kTimeFormats, player.Read<DWORD>(parameters + 4))));
      break;
    case MCI_STATUS:
      field("flags", FlagList(flags, kStatusFlags));
      break;
    default:
      field("flags", FlagList(flags, kNoFlags));
  }
  return fields;
}

// The stub, written into the player: the arguments pushed again (each push
// moves the stack by 4, so [esp+16] names the next one down), the call
// through a pointer to winmm's own function, then the result in eax.
//   int3
//   push [esp+16] x4
//   call [real]
//   int3
//   ret 16
constexpr BYTE kPushArgument[] = {0xFF, 0x74, 0x24, 0x10};
constexpr DWORD kCallOffset = 1 + 4 * sizeof kPushArgument;
constexpr DWORD kReturnBreakOffset = kCallOffset + 6;
constexpr DWORD kRealPointerOffset = kReturnBreakOffset + 4;
// A jump to itself, after the pointer: where a hung call spins.
constexpr DWORD kSpinOffset = kRealPointerOffset + 4;

std::string Stub(DWORD stub_address) {
  std::string code(1, '\xCC');
  for (int i = 0; i < 4; ++i) code.append(reinterpret_cast<const char*>(kPushArgument), 4);
  const DWORD real_pointer = stub_address + kRealPointerOffset;
  code += "\xFF\x15";
  code.append(reinterpret_cast<const char*>(&real_pointer), 4);
  code += '\xCC';
  code += "\xC2\x10\x00";
  // ret's immediate ends in a zero byte, which the literal above cannot
  // hold; then room for the pointer, written apart.
  code.resize(kSpinOffset, '\0');
  code += "\xEB\xFE";
  return code;
}

// The IAT slot of winmm's mciSendCommandW in the module at `base`, or 0.
DWORD FindImportSlot(const Player& player, DWORD base) {
  const auto dos = player.Read<IMAGE_DOS_HEADER>(base);
  const auto nt = player.Read<IMAGE_NT_HEADERS32>(base + dos.e_lfanew);
  const DWORD imports =
      nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  if (!imports) return 0;
  for (DWORD entry = base + imports;; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto descriptor = player.Read<IMAGE_IMPORT_DESCRIPTOR>(entry);
    if (!descriptor.Name) return 0;
    char dll[16] = {};
    for (DWORD i = 0; i + 1 < sizeof dll; ++i) dll[i] = player.Read<char>(base + descriptor.Name + i);
    if (_stricmp(dll, "winmm.dll") != 0) continue;
    const DWORD names =
        base + (descriptor.OriginalFirstThunk ? descriptor.OriginalFirstThunk
                                              : descriptor.FirstThunk);
    for (DWORD i = 0;; ++i) {
      const auto name_at = player.Read<DWORD>(names + 4 * i);
      if (!name_at) break;
      if (name_at & IMAGE_ORDINAL_FLAG32) continue;
      char function[24] = {};
      for (DWORD j = 0; j + 1 < sizeof function; ++j)
        function[j] = player.Read<char>(base + name_at + 2 + j);
      if (std::strcmp(function, "mciSendCommandW") == 0)
        return base + descriptor.FirstThunk + 4 * i;
    }
  }
}

void Append(FILE* trace, const std::string& line) {
  std::fputs((line + "\n").c_str(), trace);
  std::fflush(trace);
}

std::wstring FromHexUtf8(const wchar_t* hex) {
  std::string bytes;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    const wchar_t pair[3] = {hex[i], hex[i + 1], L'\0'};
    bytes.push_back(static_cast<char>(std::wcstoul(pair, nullptr, 16)));
  }
  const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                       nullptr, 0);
  std::wstring text(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: mci_trace_runner.exe TRACE EXE LINE-HEX TIMEOUT-MS [HANG-AT]\n", stderr);
    return 2;
  }
  std::string hang_at = argc == 6 ? Utf8(argv[5]) : std::string();
  FILE* trace = _wfopen(argv[1], L"ab");
  if (!trace) return 2;
  std::wstring line = FromHexUtf8(argv[3]);
  const DWORD timeout_ms = std::wcstoul(argv[4], nullptr, 10);

  // The player gets our standard handles, as a host that reads its report
  // line hands it its own.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &startup, &process)) {
    Append(trace, "{\"start_error\":" + std::to_string(GetLastError()) + "}");
    return 1;
  }
  const Player player(process.hProcess);
  DWORD image_base = 0, entry = 0, stub = 0;
  BYTE entry_byte = 0;
  std::string pending;  // the call whose answer is still to come
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    DEBUG_EVENT event{};
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline || !WaitForDebugEvent(&event, static_cast<DWORD>(deadline - now))) {
      Append(trace, "{\"timed_out\":true}");
      TerminateProcess(process.hProcess, 1);
      return 1;
    }
    DWORD verdict = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT: {
        // Once the entry point is reached, the loader has bound the imports.
        entry = static_cast<DWORD>(
            reinterpret_cast<ULONG_PTR>(event.u.CreateProcessInfo.lpStartAddress));
        image_base = static_cast<DWORD>(
            reinterpret_cast<ULONG_PTR>(event.u.CreateProcessInfo.lpBaseOfImage));
        entry_byte = player.Read<BYTE>(entry);
        const BYTE breakpoint = 0xCC;
        player.Write(entry, &breakpoint, 1);
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      }
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
        const auto address =
            static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress));
        auto ours = [&](DWORD at) {
          return at == entry || (stub && (at == stub || at == stub + kReturnBreakOffset));
        };
        // Windows reports a breakpoint at the int3 itself; one byte past it
        // is taken too (matching only the first, the player died of an
        // illegal instruction under qemu-i386).
        const DWORD at = ours(address) ? address : address - 1;
        if (record.ExceptionCode != EXCEPTION_BREAKPOINT || !ours(at)) {
          // The loader's own breakpoint is passed over; anything else is
          // the player's own matter.
          verdict = record.ExceptionCode == EXCEPTION_BREAKPOINT ? DBG_CONTINUE
                                                                 : DBG_EXCEPTION_NOT_HANDLED;
          break;
        }
        HANDLE thread = OpenThread(THREAD_ALL_ACCESS, FALSE, event.dwThreadId);
        CONTEXT context{};
        context.ContextFlags = CONTEXT_FULL;
        GetThreadContext(thread, &context);
        if (at == entry) {
          player.Write(entry, &entry_byte, 1);
          context.Eip = entry;
          entry = 0;  // passed once
          const DWORD slot = FindImportSlot(player, image_base);
          void* memory = VirtualAllocEx(process.hProcess, nullptr, 64, MEM_COMMIT | MEM_RESERVE,
                                        PAGE_EXECUTE_READWRITE);
          if (slot && memory) {
            stub = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(memory));
            const auto real = player.Read<DWORD>(slot);
            const std::string code = Stub(stub);
            player.Write(stub, code.data(), code.size());
            player.Write(stub + kRealPointerOffset, &real, sizeof real);
            player.Write(slot, &stub, sizeof stub);
            Append(trace, "{\"traced\":true}");
          }
        } else if (at == stub) {
          pending = DescribeCall(player, context.Esp);
          context.Eip = at + 1;
          const std::string command = NameOf(kCommands, player.Read<DWORD>(context.Esp + 8));
          if (!hang_at.empty() && command == hang_at) {
            hang_at.clear();  // once
            Append(trace, pending + ",\"hung\":true}");
            pending.clear();
            context.Eip = stub + kSpinOffset;
          }
        } else {
          Append(trace, pending + ",\"result\":" + std::to_string(context.Eax) + "}");
          pending.clear();
          context.Eip = at + 1;
        }
        SetThreadContext(thread, &context);
        CloseHandle(thread);
        break;
      }
      case EXIT_PROCESS_DEBUG_EVENT:
        // A call still on its way when the process ended never returned.
        if (!pending.empty()) Append(trace, pending + ",\"unanswered\":true}");
        Append(trace, "{\"exit_code\":" + std::to_string(event.u.ExitProcess.dwExitCode) + "}");
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        return 0;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, verdict);
  }
}
