/*
 * Checks the plain value types of the dataset builder: the defaults of ClientDataset::Options, the
 * exact text and accessors of each DatasetError factory, and the JSON round trip of
 * ClientDataset::Summary. The summary test also fixes which keys are required. Removing any key
 * other than skippedRecordings, or giving a key the wrong type, must raise Platform::JsonError.
 */
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace FineTuneData;

TEST(DatasetTypes, OptionDefaults) {
    // A default-constructed Options must carry exactly these values, so changing any default means
    // changing this test too. The dataset built below keeps its work path exactly as given.
    const ClientDataset::Options options;
    EXPECT_EQ(options.heldOutShare, 0.15);
    EXPECT_EQ(options.mixPerClip, 0.2);
    EXPECT_EQ(options.silenceShare, 0.0);
    EXPECT_TRUE(options.maskDigits);
    EXPECT_TRUE(options.maskEdgesOfGivenClips);
    EXPECT_EQ(options.seed, 20261109u);
    const ClientDataset dataset{"/runs/1/data", options};
    EXPECT_EQ(dataset.work, "/runs/1/data");
}

TEST(DatasetTypes, ErrorMessagesJoinTheirPartsExactly) {
    struct Case {
        DatasetError error;
        DatasetError::Case errorCase;
        std::string message;
    };
    // Each row pairs a factory call with its case and its full message, so a change in wording,
    // spacing or the final period fails here.
    const Case cases[] = {
        {DatasetError::noInput("/x/y"), DatasetError::Case::noInput,
         "No audio with a transcript (.txt, .srt or .vtt next to it) in /x/y."},
        {DatasetError::needsTimestamps("talk.m4a"), DatasetError::Case::needsTimestamps,
         "talk.m4a is longer than 30 s with a plain transcript: it needs alignment with the base model."},
        {DatasetError::tooLittleData("12 training clips, at least 50 needed"), DatasetError::Case::tooLittleData,
         "Too little data: 12 training clips, at least 50 needed."},
        {DatasetError::unusableCheckFolder(3), DatasetError::Case::unusableCheckFolder,
         "The check recordings give 3 clips, at least 10 needed."},
        {DatasetError::checkRepeatsTraining(42), DatasetError::Case::checkRepeatsTraining,
         "Left out what the check recordings repeat: 42 training clips remain, at least 50 needed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.errorCase(), c.errorCase);
        EXPECT_EQ(std::string(c.error.what()), c.message);
    }
    // Besides the message, each factory keeps its argument: noInput keeps its path and
    // checkRepeatsTraining keeps its clip count.
    EXPECT_EQ(DatasetError::noInput("/x/y").input(), "/x/y");
    EXPECT_EQ(DatasetError::checkRepeatsTraining(42).clips(), 42);
}

TEST(DatasetTypes, SummaryJson) {
    ClientDataset::Summary summary;
    // A default summary serializes to 13 keys, with notes as an empty array and skippedRecordings
    // left out while it holds no value.
    nlohmann::json json = summary;
    EXPECT_FALSE(json.contains("skippedRecordings"));
    EXPECT_EQ(json.size(), 13u);
    EXPECT_EQ(json["notes"], nlohmann::json::array());

    summary.skippedRecordings = 1;
    summary.clientHours = 1.25;
    summary.notes = {"Dropped 2 repeated clips."};
    json = summary;
    EXPECT_EQ(json["skippedRecordings"], 1);
    EXPECT_EQ(json.get<ClientDataset::Summary>(), summary);

    // Each key is dropped in turn. Only skippedRecordings is optional, and every other key must be
    // present for decoding to succeed.
    for (const auto& [key, value] : json.items()) {
        SCOPED_TRACE(key);
        nlohmann::json without = json;
        without.erase(key);
        if (key == "skippedRecordings") {
            EXPECT_FALSE(without.get<ClientDataset::Summary>().skippedRecordings.has_value());
        } else {
            EXPECT_THROW(without.get<ClientDataset::Summary>(), Platform::JsonError);
        }
    }
    // An explicit null decodes like an absent key. A number given as a string, or a note that is
    // not a string, is rejected.
    nlohmann::json nullSkipped = json;
    nullSkipped["skippedRecordings"] = nullptr;
    EXPECT_FALSE(nullSkipped.get<ClientDataset::Summary>().skippedRecordings.has_value());
    nlohmann::json wrongType = json;
    wrongType["trainClips"] = "7";
    EXPECT_THROW(wrongType.get<ClientDataset::Summary>(), Platform::JsonError);
    nlohmann::json badNotes = json;
    badNotes["notes"] = nlohmann::json::array({1});
    EXPECT_THROW(badNotes.get<ClientDataset::Summary>(), Platform::JsonError);
}
