// Loading a library that only some files need (FFmpeg's, FluidSynth), so
// that one the process had no room to map is not taken for one that is not
// installed: the first is reported as running out of memory, the second
// makes its decoder decline the file.
//
// Threads: any; dlopen and dlerror keep their state per thread.
#pragma once

// dlopen with RTLD_NOW | RTLD_LOCAL; the handle, or nullptr when the
// library (or one it needs) is missing or unusable. Throws std::bad_alloc
// when the loader could not map it for lack of address space or memory.
void* OpenOnDemandLibrary(const char* soname);
