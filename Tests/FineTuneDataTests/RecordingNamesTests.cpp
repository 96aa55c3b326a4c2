/*
 * Table tests for how `ClientDataset` derives a session name from a recording name and finds the
 * dated note in an exported name.
 */
#include "FineTuneData/ClientDataset.hpp"

#include <gtest/gtest.h>

using namespace FineTuneData;

// An em-dash " — эпизод N" suffix is removed, while a plain hyphen keeps it. E02 and E123 after a
// date and time are removed only when a space or the end follows, while E2 and E02x stay. When a
// name has both marks, only the em-dash suffix goes.
TEST(RecordingNames, Sessions) {
    struct Case {
        std::string name;
        std::string session;
    };
    const Case cases[] = {
        {"Лекция — эпизод 3", "Лекция"},
        {"2024-05-01 10-30 E02", "2024-05-01 10-30"},
        {"2024-05-01 10-30 E02 intro", "2024-05-01 10-30 intro"},
        {"2024-05-01 10-30 E2", "2024-05-01 10-30 E2"},
        {"2024-05-01 10-30 E02x", "2024-05-01 10-30 E02x"},
        {"2024-05-01 10-30 E02 — эпизод 3", "2024-05-01 10-30 E02"},
        // The mark must be followed by a space or the end: before "_" it stays.
        {"a/2024-05-01 10-30 E02_b 2024-06-01 09-00 E123", "a/2024-05-01 10-30 E02_b 2024-06-01 09-00"},
        {"Лекция - эпизод 3", "Лекция - эпизод 3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClientDataset::session(c.name), c.session);
    }
}

// The note is the text from the last "_" that comes before a date and time. The time must be
// followed by a space or the end of the name. A trailing episode mark is dropped, but one followed
// by "_tail" stays. A name that is only a date and time is its own note.
TEST(RecordingNames, ExportNotes) {
    struct Case {
        std::string name;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"Папка_2024-05-01 10-30 Встреча", "2024-05-01 10-30 Встреча"},
        {"2024-05-01 10-30_x_2024-06-01 09-00", "2024-06-01 09-00"},
        {"a_2024-05-01 10-30 E02_tail", "2024-05-01 10-30 E02_tail"},
        {"a_2024-05-01 10-30 E02", "2024-05-01 10-30"},
        {"a_b", std::nullopt},
        {"x_2024-05-01 10-30Встреча", std::nullopt},
        {" — эпизод 1", std::nullopt},
        {"2024-05-01 10-30", "2024-05-01 10-30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClientDataset::exportNote(c.name), c.note);
    }
}
