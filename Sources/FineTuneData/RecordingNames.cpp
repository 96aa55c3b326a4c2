// Sessions and export notes of recording names. The client's app names the episodes of one
// session "<session> — эпизод N" or "<date time> E02 ..."; an export of the app prefixes folder
// names, joined with "_", before the note that starts with the date and time.
#include "FineTuneData/ClientDataset.hpp"

#include "Platform/Regex.hpp"

namespace FineTuneData {

std::string ClientDataset::session(std::string_view name) {
    static const Platform::Regex episode(" \u2014 эпизод \\d+$");
    if (const auto match = episode.firstMatch(name)) {
        return std::string(name.substr(0, match->begin));
    }
    static const Platform::Regex episodeMark("(\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}) E\\d{2,}(?= |$)");
    return episodeMark.replacingAll(name, "$1");
}

std::optional<std::string> ClientDataset::exportNote(std::string_view name) {
    static const Platform::Regex noteStart("^\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}( |$)");
    const std::string sessionName = session(name);
    std::vector<std::string_view> parts;
    std::string_view rest = sessionName;
    for (;;) {
        const std::size_t underscore = rest.find('_');
        parts.push_back(rest.substr(0, underscore));
        if (underscore == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(underscore + 1);
    }
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (noteStart.contains(parts[i])) {
            std::string note(parts[i]);
            for (std::size_t j = i + 1; j < parts.size(); ++j) {
                note += "_";
                note += parts[j];
            }
            return note;
        }
    }
    return std::nullopt;
}

}  // namespace FineTuneData
