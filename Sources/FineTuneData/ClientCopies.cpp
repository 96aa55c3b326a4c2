// Repeated recordings, session groups and the held-out split of a client's clips. Names, sessions,
// notes and text keys are compared in Unicode normal form C, so canonically equivalent texts are
// one; byte order of NFC UTF-8 is the code-point order the notes and session lists are sorted in.
#include "FineTuneData/ClientDataset.hpp"

#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/DatasetNumbers.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/SeededRandom.hpp"
#include "Platform/Numbers.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace FineTuneData {
namespace {

// One recording rebuilt from its clips: its NFC name, session, summed clip duration, keys, and the
// checked flag of its first clip.
struct Recording {
    std::string name;
    std::string session;
    double duration = 0;
    std::vector<std::string> keys;  // the text key first
    bool checked = false;
};

std::string recordingName(const ClipRecord& clip) {
    // Clips without a recording all fall into one recording named "".
    return Platform::Unicode::nfc(clip.recording.value_or(""));
}

std::string sessionOf(const std::string& name) {
    return Platform::Unicode::nfc(ClientDataset::session(name));
}

std::vector<Recording> recordings(const std::vector<ClipRecord>& clips) {
    // An ordered map, so recordings come out sorted by the bytes of their NFC names. Each
    // recording's clips keep input order.
    std::map<std::string, std::vector<const ClipRecord*>> groups;
    for (const ClipRecord& clip : clips) {
        groups[recordingName(clip)].push_back(&clip);
    }
    std::vector<Recording> result;
    result.reserve(groups.size());
    for (const auto& [name, members] : groups) {
        Recording recording;
        recording.name = name;
        recording.session = sessionOf(name);
        std::string texts;
        for (std::size_t i = 0; i < members.size(); ++i) {
            recording.duration += members[i]->duration;
            if (i > 0) {
                // The \x01 separator keeps clips "ab","c" apart from "a","bc". 12.34 s with clips
                // "a" and "b" gives the key "12.3|a\x01b".
                texts += '\x01';
            }
            texts += members[i]->text;
        }
        recording.keys.push_back(Platform::Unicode::nfc(Platform::Numbers::fixed(recording.duration, 1) + "|" + texts));
        // Only the first clip's source and checked flag are used.
        if (members.front()->source) {
            recording.keys.push_back("audio|" + *members.front()->source);
        }
        recording.checked = members.front()->checked.value_or(false);
        result.push_back(std::move(recording));
    }
    return result;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

// A forest of sessions: each entry points towards its group's root; paths are not shortened.
class SessionGroups {
public:
    void add(const std::string& session) { parent_.try_emplace(session, session); }

    std::string root(const std::string& session) const {
        std::string current = session;
        for (;;) {
            const auto entry = parent_.find(current);
            if (entry == parent_.end() || entry->second == current) {
                return current;
            }
            current = entry->second;
        }
    }

    // The group of `session` joins the group of `target`, whose root stays the root.
    void join(const std::string& session, const std::string& target) {
        const std::string from = root(session);
        const std::string to = root(target);
        if (from != to) {
            parent_[from] = to;
        }
    }

    const std::map<std::string, std::string>& entries() const { return parent_; }

private:
    std::map<std::string, std::string> parent_;
};

// The recording that currently owns a key, kept so that a later copy can be weighed against it.
struct Registered {
    std::string name;
    std::string session;
    bool checked = false;
};

}  // namespace

std::vector<ClipRecord> ClientDataset::droppingCopies(const std::vector<ClipRecord>& clips,
                                                      const std::vector<ClipRecord>& reference,
                                                      Summary& summary) const {
    // The same computation with the session groups thrown away.
    return copiesAndLinks(clips, reference, summary).clips;
}

ClientDataset::CopiesAndLinks ClientDataset::copiesAndLinks(const std::vector<ClipRecord>& clips,
                                                            const std::vector<ClipRecord>& reference,
                                                            Summary& summary) const {
    // Both text and audio keys of every reference recording.
    std::unordered_set<std::string> referenceKeys;
    for (const Recording& recording : recordings(reference)) {
        referenceKeys.insert(recording.keys.begin(), recording.keys.end());
    }
    std::unordered_set<std::string> referenceNotes;
    for (const ClipRecord& clip : reference) {
        if (auto note = exportNote(recordingName(clip))) {
            referenceNotes.insert(Platform::Unicode::nfc(*note));
        }
    }

    SessionGroups groups;
    std::unordered_map<std::string, Registered> keyMap;
    std::unordered_map<std::string, std::string> noteSessions;
    std::set<std::string> droppedRecordings;
    std::set<std::string> droppedSessions;

    // Recordings are visited in name order, so which of two copies is seen first, and so kept by
    // default, follows that order.
    for (const Recording& r : recordings(clips)) {
        groups.add(r.session);
        const auto note = exportNote(r.name);
        const std::optional<std::string> noteKey =
            note ? std::optional<std::string>(Platform::Unicode::nfc(*note)) : std::nullopt;
        // The first session with a note anchors it, and later sessions with the same note join its
        // group. A note also present in the reference marks the session, and so its whole group,
        // for removal.
        if (noteKey) {
            if (const auto known = noteSessions.find(*noteKey); known != noteSessions.end()) {
                groups.join(r.session, known->second);
            } else {
                noteSessions.emplace(*noteKey, r.session);
            }
            if (referenceNotes.contains(*noteKey)) {
                droppedSessions.insert(r.session);
            }
        }

        bool repeatsReference = false;
        for (const std::string& key : r.keys) {
            repeatsReference = repeatsReference || referenceKeys.contains(key);
        }
        // A repeat of the reference is always dropped. At 10 s or more, its session group goes
        // too, while a shorter repeat costs only the recording.
        if (repeatsReference) {
            droppedRecordings.insert(r.name);
            if (r.duration >= 10) {
                droppedSessions.insert(r.session);
            }
            continue;
        }

        const auto firstKnown = std::find_if(r.keys.begin(), r.keys.end(),
                                             [&](const std::string& key) { return keyMap.contains(key); });
        const auto registerAll = [&] {
            for (const std::string& key : r.keys) {
                keyMap[key] = Registered{r.name, r.session, r.checked};
            }
        };
        // No key seen before: this recording claims all its keys and is kept.
        if (firstKnown == r.keys.end()) {
            registerAll();
            continue;
        }
        const Registered earlier = keyMap.at(*firstKnown);
        const bool mayReplace = r.checked || !earlier.checked;
        // The newcomer is dropped when its text key is already known, or when the earlier owner is
        // checked and it is not. Otherwise, when it matches only through the audio key and may
        // replace, the earlier recording is dropped and the newcomer takes the keys.
        if (keyMap.contains(r.keys.front()) || !mayReplace) {
            droppedRecordings.insert(r.name);
        } else {
            droppedRecordings.insert(earlier.name);
            registerAll();
        }
        // Repeats of 10 s or more tie their sessions into one group, whichever copy was kept.
        if (r.duration >= 10) {
            groups.join(r.session, earlier.session);
        }
    }

    if (!droppedRecordings.empty()) {
        summary.notes.push_back("Left out " + std::to_string(droppedRecordings.size()) +
                                " recording(s) identical to another one: " + joined(droppedRecordings) + ".");
    }
    std::set<std::string> droppedRoots;
    // Every session whose group root is the root of a dropped session is left out, so a drop
    // spreads to the whole group.
    for (const std::string& session : droppedSessions) {
        droppedRoots.insert(groups.root(session));
    }
    std::set<std::string> linked;
    for (const auto& [session, parent] : groups.entries()) {
        if (droppedRoots.contains(groups.root(session))) {
            linked.insert(session);
        }
    }
    if (!linked.empty()) {
        summary.notes.push_back("Left out " + std::to_string(linked.size()) +
                                " recording session(s) that share a recording or a note with the check set, "
                                "or a recording with such a session: " +
                                joined(linked) + ".");
    }

    CopiesAndLinks result;
    // Kept clips stay in input order.
    for (const ClipRecord& clip : clips) {
        const std::string name = recordingName(clip);
        if (!droppedRecordings.contains(name) && !linked.contains(sessionOf(name))) {
            result.clips.push_back(clip);
        }
    }
    for (const auto& [session, parent] : groups.entries()) {
        result.groups.emplace(session, groups.root(session));
    }
    return result;
}

ClientDataset::Split ClientDataset::split(const std::vector<ClipRecord>& clips, Summary& summary) const {
    // With an empty reference, only repeats within the clips are removed. Its notes still go into
    // the summary.
    CopiesAndLinks kept = copiesAndLinks(clips, {}, summary);
    const std::vector<ClipRecord>& all = kept.clips;
    const auto n = static_cast<std::int64_t>(all.size());
    double total = 0;
    for (const ClipRecord& clip : all) {
        total += clip.duration;
    }

    std::vector<std::string> keys;
    keys.reserve(all.size());
    for (const ClipRecord& clip : all) {
        std::string session = sessionOf(recordingName(clip));
        const auto group = kept.groups.find(session);
        // Clips are keyed by their group's root, so linked sessions move to one side together. The
        // sorted set gives a seed-independent order before shuffling.
        keys.push_back(group != kept.groups.end() ? group->second : std::move(session));
    }
    const std::set<std::string> sessionSet(keys.begin(), keys.end());
    const std::vector<std::string> sessions(sessionSet.begin(), sessionSet.end());
    // The share is truncated for the notes: 0.15 gives "15".
    const std::string percent = std::to_string(DatasetNumbers::truncated(options.heldOutShare * 100));

    const auto splitBy = [&](const std::set<std::string>& heldSessions) {
        Split result;
        for (std::size_t i = 0; i < all.size(); ++i) {
            (heldSessions.contains(keys[i]) ? result.heldOut : result.train).push_back(all[i]);
        }
        return result;
    };

    std::string note;
    if (sessions.size() < 2) {
        note = "One recording: its last " + percent +
               "% of clips are held out, so the check shares its voice and room with training.";
    } else {
        // Greedy fill: a group is taken while held time is below target, at least one group is
        // left for training, and the group does not pass twice the target. With 100 min at 0.15,
        // the target is 15 min. Shuffled groups of 10, 8 and 30 min give 10, then 18, then a stop.
        const double target = total * options.heldOutShare;
        std::map<std::string, double> durations;
        for (std::size_t i = 0; i < all.size(); ++i) {
            durations[keys[i]] += all[i].duration;
        }
        std::vector<std::string> shuffled = sessions;
        SeededRandom random(options.seed);
        random.shuffle(shuffled);

        std::set<std::string> held;
        double heldDuration = 0;
        for (const std::string& session : shuffled) {
            const double duration = durations[session];
            if (heldDuration < target && held.size() + 1 < sessions.size() &&
                heldDuration + duration <= 2 * target) {
                held.insert(session);
                heldDuration += duration;
            }
        }
        const auto heldClips = [&] {
            return std::count_if(keys.begin(), keys.end(), [&](const std::string& key) { return held.contains(key); });
        };

        // This top-up runs when held time or held clips are short. It takes the remaining group
        // that brings held time closest to target, keeping at least one group for training. The
        // first group in sorted order wins ties.
        if (heldDuration < target || heldClips() < 10) {
            std::vector<std::string> candidates;
            for (const std::string& session : sessions) {
                if (!held.contains(session)) {
                    candidates.push_back(session);
                }
            }
            if (candidates.size() >= 2) {
                const auto distance = [&](const std::string& session) {
                    return std::abs(heldDuration + durations[session] - target);
                };
                std::string best = candidates.front();
                for (const std::string& candidate : candidates) {
                    if (distance(candidate) < distance(best)) {
                        best = candidate;
                    }
                }
                const bool enoughAlready = !held.empty() && heldClips() >= 10;
                // With 10 held clips already, the pick is added only if it moves held time closer
                // to the target.
                if (!enoughAlready || distance(best) < std::abs(heldDuration - target)) {
                    held.insert(best);
                    heldDuration += durations[best];
                }
            }
        }

        Split result = splitBy(held);
        // The session split stands if it holds 10 or more clips and trains on 50 or more. With
        // fewer than 60 clips, it stands regardless.
        if ((result.heldOut.size() >= 10 && result.train.size() >= 50) || n < 60) {
            return result;
        }
        note = "Recordings too unequal to hold out whole ones: the last " + percent +
               "% of clips are held out, so the check shares voices and rooms with training.";
    }

    summary.notes.push_back(note);
    const std::int64_t minimum = n >= 60 ? 10 : 1;
    // Example: 200 clips at 0.15 gives the last 30, and 5 clips gives 1. With 0 clips, m is 0 and
    // both sides are empty. The tail follows the order the copy check kept.
    const std::int64_t m = std::min(n, std::max(DatasetNumbers::rounded(options.heldOutShare * static_cast<double>(n)), minimum));
    Split result;
    result.train.assign(all.begin(), all.end() - m);
    result.heldOut.assign(all.end() - m, all.end());
    return result;
}

}  // namespace FineTuneData
