#pragma once

#include <string>

// File-name pieces; "/", ":" and "\" all separate folders, and every scan
// runs back from the end of the name.

// From the last "." to the end, dot included, when no separator follows it;
// else empty ("song.tar.gz" gives ".gz", "dir.d/file" gives "").
std::string ExtractFileExt(const std::string& name);
// After the last separator; the whole name when there is none.
std::string ExtractFileName(const std::string& name);
// Up to and including the last separator; the whole name when there is none.
std::string ExtractFilePath(const std::string& name);
// Replaces the extension found by ExtractFileExt, or appends extension.
std::string ChangeFileExt(const std::string& name, const std::string& extension);
// True when the file opens for reading (it is closed again at once).
bool FileCanBeRead(const std::string& name);
