// How the run's JSON records reach the disk and come back: pretty, sorted, "/" unescaped and
// replaced atomically; read as one JSON value. Numbers that are not finite are refused before
// anything is written, since JSON would store them as null and the file would not read back.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace ClientFineTune::RecordFile {

// Throws Platform::JsonError naming the first key (as a dotted path) whose number is not finite.
void requireFinite(const nlohmann::json& value);

// requireFinite, then the pretty text replaces the file atomically. Throws Platform::JsonError or
// Platform::FileError.
void write(const nlohmann::json& value, const std::filesystem::path& file);

// JSON text with every "/" written as "\/". Outside strings JSON has no "/", and UTF-8 never uses
// its byte inside a longer sequence, so escaping every one of the text is exact.
std::string escapingSlashes(const std::string& text);

// The parsed file. Throws Platform::FileError or Platform::JsonError (malformed JSON).
nlohmann::json read(const std::filesystem::path& file);

}  // namespace ClientFineTune::RecordFile
