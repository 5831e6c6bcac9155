// The libraries OxlaForm loads by name from its own folder, and the start-up check that each is
// there. Any thread.
#pragma once

#include <string>
#include <vector>

// One library the program loads by name: the Windows module name it asks for and the file
// that name maps to beside the program.
struct LibraryByName {
    const wchar_t* moduleName;
    const char* fileName;
};

// Every library the program loads by name: the HTTP tools (under both of their names), the
// effects library and the web engine.
const std::vector<LibraryByName>& LibrariesLoadedByName();

// The module names of LibrariesLoadedByName whose file is missing from the program folder;
// each is also logged as an error naming the file. A library found late (the web engine, when
// the messages page opens) would otherwise fail only then, with the page left blank.
std::vector<std::wstring> CheckLibrariesBesideProgram();
