// The text cleaner and plain transcripts: tags, style blocks, entities in their order, sound notes,
// spacing before punctuation, and the time-only lines of transcripts from other tools.
#include <FineTuneData/Subtitles.hpp>

#include <gtest/gtest.h>

namespace FineTuneData {
namespace {

// Each input has two expected outputs: one for clean(text, true) and one for clean(text, false).
struct Case {
    const char* name;
    const char* text;
    const char* fromOtherTool;
    const char* fromOwnApp;
};

TEST(SubtitleCleaningTests, Clean) {
    // The pairs show what the flag changes. With true, entities decode after tags are stripped, so
    // encoded tags stay as text. Notes of up to two words go, chevrons collapse, and spaces before
    // punctuation are dropped. Tags, style blocks and white space change either way. Openers with
    // no closer, or a closer before its opener, stay as text.
    const Case cases[] = {
        {"encoded tags survive as text, notes go",
         "&lt;i&gt;Hi&lt;/i&gt; (laughs) [music] ok .", "<i>Hi</i> ok.",
         "&lt;i&gt;Hi&lt;/i&gt; (laughs) [music] ok ."},
        {"an encoded entity stays an entity", "&amp;lt;", "&lt;", "&amp;lt;"},
        {"every entity", "a&nbsp;b &quot;c&quot; &#39;d&apos; e&amp;f", "a b \"c\" 'd' e&f",
         "a&nbsp;b &quot;c&quot; &#39;d&apos; e&amp;f"},
        {"tags and style blocks", "{\\an8}<b>Да</b>,\n  <font color=\"red\">нет</font>", "Да, нет", "Да, нет"},
        {"markers of a new speaker", ">> Да >>> нет", "Да > нет", ">> Да >>> нет"},
        {"two encoded greater-than signs", "&gt;&gt;Да", "Да", "&gt;&gt;Да"},
        {"a two-word note goes, a three-word note and a time stay", "a (two words) b (three words here) c (10:30)",
         "a b (three words here) c (10:30)", "a (two words) b (three words here) c (10:30)"},
        {"a bracket note does not span lines", "a [x\ny] b", "a [x y] b", "a [x y] b"},
        {"space before each punctuation mark", "Ну , да ! Так ? Вот ; и : всё …", "Ну, да! Так? Вот; и: всё…",
         "Ну , да ! Так ? Вот ; и : всё …"},
        {"white space of every kind", "\t a\u00a0\u2003b\r\n\u2028c ", "a b c", "a b c"},
        {"openers without closers", "<<<< {{{{ [[[[ ((((", "<<<< {{{{ [[[[ ((((", "<<<< {{{{ [[[[ (((("},
        {"closers before openers", "x > y <b>z</b> < w } { ] [", "x > y z < w } { ] [", "x > y z < w } { ] ["},
        {"an opener inside a tag", "<<a> b {{c} d [[e] f", "b d f", "b d [[e] f"},
        {"ill-formed bytes after the last tag", "<b>x</b>\xff", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each flag value is checked against its own expected column.
        EXPECT_EQ(Subtitles::clean(c.text, true), c.fromOtherTool);
        EXPECT_EQ(Subtitles::clean(c.text, false), c.fromOwnApp);
    }
}

TEST(SubtitleCleaningTests, CleanTranscript) {
    // With true, lines that are only a time go, as do bracketed names with a time and speaker
    // labels or header lines that repeat. With false, every line is kept and joined with spaces. A
    // byte order mark is stripped either way.
    const Case cases[] = {
        {"time-only lines", "00:15\nДобрый день.\n[Анна] (01:02:03)\n1:05 и дальше\r\n(2:30)\n",
         "Добрый день. 1:05 и дальше", "00:15 Добрый день. [Анна] (01:02:03) 1:05 и дальше (2:30)"},
        {"repeated speakers", "Анна: Привет.\nБорис: Здравствуй.\nАнна: Как дела?\nБорис: Хорошо.",
         "Привет. Здравствуй. Как дела? Хорошо.",
         "Анна: Привет. Борис: Здравствуй. Анна: Как дела? Борис: Хорошо."},
        {"header lines of repeated speakers",
         "Анна 00:01\nПривет.\nБорис 00:05\nЗдравствуй.\nАнна 00:09\nПока.\nБорис (1:00:12)\nДо встречи.",
         "Привет. Здравствуй. Пока. До встречи.",
         "Анна 00:01 Привет. Борис 00:05 Здравствуй. Анна 00:09 Пока. Борис (1:00:12) До встречи."},
        {"byte order mark", "\xEF\xBB\xBFПривет", "Привет", "Привет"},
        {"blank", " \n\t\r\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Subtitles::cleanTranscript(c.text, true), c.fromOtherTool);
        EXPECT_EQ(Subtitles::cleanTranscript(c.text, false), c.fromOwnApp);
    }
}

}  // namespace
}  // namespace FineTuneData
