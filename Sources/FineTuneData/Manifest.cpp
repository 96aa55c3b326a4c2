/*
 * Reads and writes clip manifests and converts each clip record to and from one JSON object.
 * Writing builds every line in memory before the file is replaced, so a record that can't be
 * encoded leaves the old file untouched. Reading first rejects text that is not valid UTF-8, then
 * splits it into non-empty lines and decodes each as a record. A single bad line fails the whole
 * read.
 */
#include "FineTuneData/Manifest.hpp"

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Unicode.hpp"

#include <fmt/format.h>
#include <fmt/std.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>

namespace FineTuneData {
namespace {

using nlohmann::json;

// Writes the key only when the optional holds a value, so an absent field leaves no key at all
// rather than a JSON null.
template <typename T>
void putOptional(json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

// Length of the line break starting at `i`, 0 when there is none. The text is valid UTF-8, so the
// multi-byte breaks (U+0085, U+2028, U+2029) can be matched byte by byte.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
    // Bytes past the end read as 0, which matches no break byte, so a truncated sequence at the
    // end of the text is not taken as a break.
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    switch (byte(i)) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
            return 1;
        case 0x0D:
            // A CR followed by LF is one break of length 2, so "a\r\nb" gives two lines and not an
            // empty third one between them.
            return byte(i + 1) == 0x0A ? 2 : 1;
        case 0xC2:
            return byte(i + 1) == 0x85 ? 2 : 0;
        case 0xE2:
            return byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9) ? 3 : 0;
        default:
            return 0;
    }
}

// The views point into `text`, so the caller must keep it alive while using them. Example:
// "a\r\n\r\nb" gives ["a", "b"], because the empty stretch between the two breaks is skipped.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = lineBreakLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        // `start` is the first byte after the previous break, so `i == start` means two breaks in
        // a row and nothing is kept.
        if (i > start) {
            lines.push_back(text.substr(start, i - start));
        }
        i += length;
        start = i;
    }
    // The last line needs no trailing break; when the text ends with a break, `start` equals the
    // size and nothing is added.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

}  // namespace

void to_json(json& object, const ClipRecord& record) {
    // Checked before `object` is touched, so a failure leaves the caller's object as it was.
    if (!std::isfinite(record.duration)) {
        throw Platform::JsonError(
            fmt::format("The clip \"{}\" has a duration that is not a finite number.", record.id));
    }
    // Replaces whatever `object` held, so keys from an earlier value never survive.
    object = json::object();
    object["id"] = record.id;
    object["audio_filepath"] = record.audioFilepath;
    object["text"] = record.text;
    object["duration"] = record.duration;
    putOptional(object, "mask_edges", record.maskEdges);
    putOptional(object, "mask_digits", record.maskDigits);
    putOptional(object, "recording", record.recording);
    putOptional(object, "kind", record.kind);
    putOptional(object, "source", record.source);
    putOptional(object, "checked", record.checked);
}

void from_json(const json& object, ClipRecord& record) {
    using namespace Platform::Json;
    record.id = requiredString(object, "id");
    record.audioFilepath = requiredString(object, "audio_filepath");
    record.text = requiredString(object, "text");
    record.duration = requiredDouble(object, "duration");
    record.maskEdges = optionalBool(object, "mask_edges");
    record.maskDigits = optionalBool(object, "mask_digits");
    record.recording = optionalString(object, "recording");
    record.kind = optionalString(object, "kind");
    record.source = optionalString(object, "source");
    record.checked = optionalBool(object, "checked");
}

// A plain running sum in list order. Durations of 1800 and 5400 seconds give 7200 / 3600 = 2
// hours.
double hours(const std::vector<ClipRecord>& records) {
    double seconds = 0;
    for (const ClipRecord& record : records) {
        seconds += record.duration;
    }
    return seconds / 3600;
}

namespace Manifest {

void write(const std::vector<ClipRecord>& records, const std::filesystem::path& path) {
    std::string bytes;
    for (const ClipRecord& record : records) {
        // `to_json` runs here, before any file work, so a non-finite duration throws while nothing
        // has yet been written.
        bytes += Platform::Json::compact(json(record));
        bytes += '\n';
    }
    // The whole manifest is handed over in one call. Every record has already been encoded by this
    // point.
    Platform::Files::writeAtomically(path, bytes);
}

std::vector<ClipRecord> read(const std::filesystem::path& path) {
    const std::string text = Platform::Files::read(path);
    // Sanitizing changes only text that is not valid UTF-8, so any difference means the file is
    // rejected. This check also makes it correct for `lineBreakLength` to match multi-byte breaks
    // byte by byte.
    if (Platform::Unicode::sanitized(text) != text) {
        throw Platform::FileError(fmt::format("The clip manifest {} is not UTF-8 text.", path));
    }
    std::vector<ClipRecord> records;
    // `text` outlives the loop, so the line views stay valid.
    for (const std::string_view line : nonEmptyLines(text)) {
        try {
            records.push_back(Platform::Json::parse(line).get<ClipRecord>());
        } catch (const Platform::JsonError& error) {
            // Adds the manifest path to the decoder's message. Records read before the bad line
            // are dropped with `records`.
            throw Platform::JsonError(fmt::format("The clip manifest {} holds a line that is not a clip record: {}",
                                                  path, error.what()));
        }
    }
    return records;
}

}  // namespace Manifest
}  // namespace FineTuneData
