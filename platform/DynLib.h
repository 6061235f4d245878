#pragma once
// Loading shared libraries at run time; the loader and the video hook plug-ins use it.
#include <string>

using TModuleHandle = void*;

// Loads a library by full path (or by bare name through the system's search order).
// Returns null on failure with the system's message in Error.
TModuleHandle LoadModule(const std::string& FileName, std::string& Error);
// Looks up one exported name; null on failure with the system's message in Error.
void* ModuleSymbol(TModuleHandle Handle, const char* Name, std::string& Error);
void FreeModule(TModuleHandle Handle);
