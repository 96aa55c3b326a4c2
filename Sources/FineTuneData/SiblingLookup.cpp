/*
 * Looks up a file by its exact path first and otherwise scans the folder once, keeping the
 * smallest matching name. All filesystem calls here take an error_code, so a failure ends the
 * search instead of throwing.
 */
#include "FineTuneData/SiblingLookup.hpp"

#include "Platform/Unicode.hpp"

#include <string>

namespace FineTuneData::SiblingLookup {
namespace fs = std::filesystem;

std::string lowercasedExtension(const fs::path& path) {
    const std::string extension = path.extension().string();
    // A name ending in a dot has the extension ".", which also gives "" here.
    return extension.size() > 1 ? Platform::Unicode::lowercasedPerScalar(extension.substr(1)) : std::string();
}

std::optional<fs::path> find(const fs::path& folder, std::string_view name) {
    const fs::path exact = folder / fs::path(std::string(name));
    std::error_code error;
    if (fs::exists(exact, error)) {
        return exact;
    }
    const fs::path wanted(std::string{name});
    const std::string wantedStem = wanted.stem().string();
    const std::string wantedExtension = lowercasedExtension(wanted);
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error);
    if (error) {
        return std::nullopt;
    }
    // Of several matches (talk.SRT and talk.Srt) the smallest name, so the answer does not depend
    // on the order of the listing.
    std::optional<fs::path> best;
    // An error while advancing stops the scan but keeps the best match found so far.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const fs::path candidate = it->path().filename();
        // Comparing has_extension as well keeps "talk." and "talk" apart, since both give the
        // extension "".
        if (lowercasedExtension(candidate) == wantedExtension && candidate.has_extension() == wanted.has_extension() &&
            Platform::Unicode::canonicallyEqual(candidate.stem().string(), wantedStem) &&
            (!best || candidate.native() < best->native())) {
            best = candidate;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    // With an empty folder, the listing used "." but the returned path is the bare file name.
    return folder / *best;
}

}  // namespace FineTuneData::SiblingLookup
