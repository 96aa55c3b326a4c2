/*
 * Tests how ClientDataset drops repeated recordings, both within one client set and against a
 * check set, and how it splits clips into training and held-out sides. The helpers build
 * ClipRecord values with unique ids and join clip lists in a fixed order. All tests share one
 * dataset built with default options. The one test that changes options works on a copy. Expected
 * notes are compared as whole ordered vectors, so both the wording and the order of the Summary
 * notes are part of what is checked.
 */
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/Manifest.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace FineTuneData;

namespace {

// Builds one clip with only the fields these tests need; source and checked stay empty unless
// given, which lets cases test texts, durations, fingerprints and flags separately.
ClipRecord clip(const std::string& recording, const std::string& text, double duration,
                std::optional<std::string> source = std::nullopt, std::optional<bool> checked = std::nullopt) {
    // The counter is never reset, so ids are unique across every test in the run; tests only
    // compare ids of clips from the same call, never fixed id strings.
    static int counter = 0;
    ClipRecord record;
    record.id = "c-" + std::to_string(counter++);
    record.audioFilepath = record.id + ".wav";
    record.text = text;
    record.duration = duration;
    record.recording = recording;
    record.source = std::move(source);
    record.checked = checked;
    return record;
}

// Reduces clips to the set of recording names, mapping a missing recording to the empty string, so
// cases check which recordings survive and not how many clips each kept.
std::set<std::string> recordingsOf(const std::vector<ClipRecord>& clips) {
    std::set<std::string> names;
    for (const ClipRecord& c : clips) {
        names.insert(c.recording.value_or(""));
    }
    return names;
}

// `count` clips of one second each for the recording.
std::vector<ClipRecord> clipsOf(const std::string& recording, int count, double seconds = 1) {
    std::vector<ClipRecord> clips;
    for (int i = 0; i < count; ++i) {
        // Texts carry the recording name and index, so no two generated clips share a text and
        // none is taken for a copy.
        clips.push_back(clip(recording, recording + " " + std::to_string(i), seconds));
    }
    return clips;
}

// Keeps the lists in argument order; split tests rely on this because the fallback holds out the
// last clips.
std::vector<ClipRecord> concatenated(std::initializer_list<std::vector<ClipRecord>> lists) {
    std::vector<ClipRecord> all;
    for (const auto& list : lists) {
        all.insert(all.end(), list.begin(), list.end());
    }
    return all;
}

// Const and shared, so a test that needs other options must copy it first.
const ClientDataset dataset{"/unused", ClientDataset::Options()};

}  // namespace

// No check set is passed here, so only repeats inside the set matter. In the first case, 6.34 s
// and 6.31 s count as the same duration and the first name wins even though only b is checked. In
// the later case, 3.04 s and 3.16 s do not match. With one shared fingerprint and different texts,
// the later name stays unless the earlier one is checked and the later one is not. Left-out names
// are listed sorted, so three copies named c, b, a keep a and report "b, c".
TEST(ClientCopies, RepeatedRecordingsWithinOneSet) {
    struct Case {
        const char* name;
        std::vector<ClipRecord> clips;
        std::set<std::string> kept;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"same texts and duration to 0.1 s: the first name stays whatever the flags",
         {clip("a", "x y", 6.0, "1-aa", false), clip("a", "z", 6.34, "1-aa", false),
          clip("b", "x y", 6.0, "2-bb", true), clip("b", "z", 6.31, "2-bb", true)},
         {"a"},
         {"Left out 1 recording(s) identical to another one: b."}},
        {"same fingerprint, other texts: the later name stays",
         {clip("a", "one", 3, "7-ff"), clip("b", "two", 3, "7-ff")},
         {"b"},
         {"Left out 1 recording(s) identical to another one: a."}},
        {"same fingerprint: a checked earlier one stays against an unchecked later one",
         {clip("a", "one", 3, "7-ff", true), clip("b", "two", 3, "7-ff", false)},
         {"a"},
         {"Left out 1 recording(s) identical to another one: b."}},
        {"same fingerprint: a checked later one replaces a checked earlier one",
         {clip("a", "one", 3, "7-ff", true), clip("b", "two", 3, "7-ff", true)},
         {"b"},
         {"Left out 1 recording(s) identical to another one: a."}},
        {"nothing repeats: no clip lost and no note",
         {clip("a", "one", 3, "1-aa"), clip("b", "one", 4, "2-bb"), clip("c", "two", 3)},
         {"a", "b", "c"},
         {}},
        {"same text but 0.2 s apart is no copy", {clip("a", "one", 3.04), clip("b", "one", 3.16)}, {"a", "b"}, {}},
        {"three copies are named in text order",
         {clip("c", "t", 2), clip("b", "t", 2), clip("a", "t", 2)},
         {"a"},
         {"Left out 2 recording(s) identical to another one: b, c."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientDataset::Summary summary;
        const auto kept = dataset.droppingCopies(c.clips, {}, summary);
        EXPECT_EQ(recordingsOf(kept), c.kept);
        EXPECT_EQ(summary.notes, c.notes);
        // droppingCopies leaves the client clip counter untouched; it only adds notes.
        EXPECT_EQ(summary.clientClips, 0);
    }
}

// The check set is passed as reference. A repeat shorter than 10 s (9.9 s) drops only its own
// recording. A 12 s repeat drops every recording of its session, so episode 2 of the same lecture
// goes too. A recording sharing the note part of its name with a check recording takes its whole
// session group even at 2 s.
TEST(ClientCopies, RecordingsThatRepeatTheCheckSet) {
    const std::vector<ClipRecord> reference = {clip("check one", "same words", 9.9), clip("check two", "long words", 12),
                                               clip("Notes_2024-05-01 10-30 Встреча", "other", 3)};
    struct Case {
        const char* name;
        std::vector<ClipRecord> clips;
        std::set<std::string> kept;
        std::vector<std::string> notes;
    };
    // In the last case, episode 1 of A repeats a long check text and sinks session A. B's 11 s
    // "twin" equals A's episode 2, which links B to that session. B and C share fingerprint 9-99
    // with different texts, so the later C stays and B is also counted as a copy.
    const Case cases[] = {
        {"a short repeat goes alone",
         {clip("Лекция — эпизод 1", "same words", 9.9), clip("Лекция — эпизод 2", "fresh", 5)},
         {"Лекция — эпизод 2"},
         {"Left out 1 recording(s) identical to another one: Лекция — эпизод 1."}},
        {"a repeat of 10 s or more takes its whole session",
         {clip("Лекция — эпизод 1", "long words", 12), clip("Лекция — эпизод 2", "fresh", 5), clip("Другое", "x", 4)},
         {"Другое"},
         {"Left out 1 recording(s) identical to another one: Лекция — эпизод 1.",
          "Left out 1 recording session(s) that share a recording or a note with the check set, or a recording "
          "with such a session: Лекция."}},
        {"a shared export note takes the session group whatever the duration",
         {clip("Export_2024-05-01 10-30 Встреча", "new words", 2), clip("Другое", "x", 4)},
         {"Другое"},
         {"Left out 1 recording session(s) that share a recording or a note with the check set, or a recording "
          "with such a session: Export_2024-05-01 10-30 Встреча."}},
        {"recordings linked by a long copy go with the session",
         {clip("A — эпизод 1", "long words", 12), clip("B", "twin", 11, "9-99"), clip("C", "other", 11, "9-99"),
          clip("A — эпизод 2", "twin", 11)},
         {"C"},
         {"Left out 2 recording(s) identical to another one: A — эпизод 1, B.",
          "Left out 2 recording session(s) that share a recording or a note with the check set, or a recording "
          "with such a session: A, B."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientDataset::Summary summary;
        const auto kept = dataset.droppingCopies(c.clips, reference, summary);
        EXPECT_EQ(recordingsOf(kept), c.kept);
        EXPECT_EQ(summary.notes, c.notes);
    }
}

// copiesAndLinks maps each recording to the first recording of its group. X and Y join through the
// shared note part of their names. R links to P by its 12 s text copy, and Q links to P through
// the shared fingerprint. P itself is still the group root although it is left out, as the losing
// earlier one of the fingerprint pair, and R is left out as a copy of P's text.
TEST(ClientCopies, GroupsJoinSessionsByNoteAndByLongCopies) {
    ClientDataset::Summary summary;
    const auto result = dataset.copiesAndLinks(
        {clip("X_2024-05-01 10-30 Заметка", "a", 3), clip("Y_2024-05-01 10-30 Заметка", "b", 3),
         clip("P", "same", 12, "5-55"), clip("Q", "other", 12, "5-55"), clip("R", "same", 12)},
        {}, summary);
    EXPECT_EQ(result.groups.at("X_2024-05-01 10-30 Заметка"), "X_2024-05-01 10-30 Заметка");
    EXPECT_EQ(result.groups.at("Y_2024-05-01 10-30 Заметка"), "X_2024-05-01 10-30 Заметка");
    EXPECT_EQ(result.groups.at("Q"), "P");
    EXPECT_EQ(result.groups.at("R"), "P");
    EXPECT_EQ(recordingsOf(result.clips), (std::set<std::string>{"Q", "X_2024-05-01 10-30 Заметка",
                                                                 "Y_2024-05-01 10-30 Заметка"}));
}

// With one session the split holds out a tail: 70 × 0.15 = 10.5 gives 11, 30 × 0.15 = 4.5 gives 5,
// 2 clips still give 1, 0 clips give 0, and 20 × 0.29 = 5.8 gives 6. For share 0.29 the note reads
// 28, matching 0.29 × 100 in double arithmetic, which lands just below 29.
TEST(ClientSplit, OneSessionFallsBackToTheLastClips) {
    struct Case {
        int clips;
        double share;
        std::size_t heldOut;
        std::string percent;
    };
    const Case cases[] = {{70, 0.15, 11, "15"}, {30, 0.15, 5, "15"}, {2, 0.15, 1, "15"}, {0, 0.15, 0, "15"},
                          {100, 0.29, 29, "28"}, {20, 0.29, 6, "28"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clips) + " clips");
        // The shared dataset is const, so the share is changed on a copy.
        ClientDataset oneSession = dataset;
        oneSession.options.heldOutShare = c.share;
        ClientDataset::Summary summary;
        const auto clips = clipsOf("talk", c.clips);
        const auto split = oneSession.split(clips, summary);
        ASSERT_EQ(split.heldOut.size(), c.heldOut);
        ASSERT_EQ(split.train.size() + split.heldOut.size(), clips.size());
        if (!split.heldOut.empty()) {
            // The held-out clips must be exactly the last heldOut clips, in their original order.
            EXPECT_EQ(split.heldOut.back().id, clips.back().id);
            EXPECT_EQ(split.heldOut.front().id, clips[clips.size() - c.heldOut].id);
        }
        // The note is expected even for zero clips, because there is still only one recording.
        EXPECT_EQ(summary.notes, std::vector<std::string>{"One recording: its last " + c.percent +
                                                          "% of clips are held out, so the check shares its voice "
                                                          "and room with training."});
    }
}

// Seven recordings form five sessions: the two E01/E02 conversations share one, and the two lesson
// episodes share another. Every session must land wholly on one side, and a second run must give
// identical sides, so the split is deterministic.
TEST(ClientSplit, WholeSessionsGoToOneSide) {
    const auto clips = concatenated({clipsOf("2024-05-01 10-30 E01 Беседа", 12), clipsOf("2024-05-01 10-30 E02 Беседа", 12),
                                     clipsOf("Урок — эпизод 1", 15), clipsOf("Урок — эпизод 2", 15), clipsOf("Прогулка", 20),
                                     clipsOf("Вечер", 18), clipsOf("Утро", 16)});
    ClientDataset::Summary summary;
    const auto split = dataset.split(clips, summary);
    EXPECT_TRUE(summary.notes.empty());
    ASSERT_GE(split.heldOut.size(), 10u);
    ASSERT_GE(split.train.size(), 50u);
    std::map<std::string, std::set<bool>> sides;
    for (const auto& c : split.train) {
        // session maps a recording name to the session it belongs to; every generated clip has a
        // recording, so dereferencing is valid here.
        sides[ClientDataset::session(*c.recording)].insert(false);
    }
    for (const auto& c : split.heldOut) {
        sides[ClientDataset::session(*c.recording)].insert(true);
    }
    EXPECT_EQ(sides.size(), 5u);
    for (const auto& [session, side] : sides) {
        EXPECT_EQ(side.size(), 1u) << session;
    }

    ClientDataset::Summary again;
    const auto second = dataset.split(clips, again);
    EXPECT_EQ(second.train, split.train);
    EXPECT_EQ(second.heldOut, split.heldOut);
}

TEST(ClientSplit, UnequalSessionsFallBackFromSixtyClips) {
    struct Case {
        int large;
        std::size_t heldOut;
        bool note;
    };
    // A session of 4 clips is all that can be held out whole: kept below 60 clips, replaced from 60 on.
    const Case cases[] = {{55, 4, false}, {56, 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.large);
        // Large comes first, so in the fallback the held-out tail holds all four small clips plus
        // the last large ones.
        const auto clips = concatenated({clipsOf("large", c.large), clipsOf("small", 4)});
        ClientDataset::Summary summary;
        const auto split = dataset.split(clips, summary);
        EXPECT_EQ(split.heldOut.size(), c.heldOut);
        if (c.note) {
            EXPECT_EQ(summary.notes, std::vector<std::string>{"Recordings too unequal to hold out whole ones: the last 15% "
                                                              "of clips are held out, so the check shares voices and "
                                                              "rooms with training."});
            EXPECT_EQ(split.heldOut.back().id, clips.back().id);
        } else {
            EXPECT_TRUE(summary.notes.empty());
            EXPECT_EQ(recordingsOf(split.heldOut), std::set<std::string>{"small"});
        }
    }
}

// Two clips with the same text leave one recording, so the copy note comes first and then the
// one-recording fallback holds out the single clip, leaving training empty.
TEST(ClientSplit, CopyNotesComeBeforeTheSplitNote) {
    ClientDataset::Summary summary;
    const auto split = dataset.split({clip("a", "t", 2), clip("b", "t", 2)}, summary);
    ASSERT_EQ(summary.notes.size(), 2u);
    EXPECT_EQ(summary.notes[0], "Left out 1 recording(s) identical to another one: b.");
    EXPECT_TRUE(summary.notes[1].starts_with("One recording: its last 15%"));
    EXPECT_EQ(split.heldOut.size(), 1u);
    EXPECT_TRUE(split.train.empty());
}
