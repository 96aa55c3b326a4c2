// Fixed titles and explanations: the run choices, the stages of a run and the kinds of transcript.
#include "OrvelinFineTune/Model/Texts.hpp"

namespace OrvelinFineTune::Texts {

using FineTuneData::RunPreferences;
using FineTuneData::SourceRecording;

// Each function here maps one choice value to a fixed Russian string through a switch. A value
// outside the listed cases leaves the switch and gets the empty string returned after it. `title`
// gives the short label and `detail` gives the explanation shown with it.
std::string title(RunPreferences::Goal goal) {
    switch (goal) {
        case RunPreferences::Goal::ownVoice:
            return "Только мой голос";
        case RunPreferences::Goal::balanced:
            return "Баланс";
        case RunPreferences::Goal::careful:
            return "Осторожно";
    }
    return {};
}

// The three goals trade the gain on the user's own recordings against how much recognition of
// other people's speech may change. `ownVoice` gives the largest gain with the most risk, and
// `careful` keeps other speech as it was.
std::string detail(RunPreferences::Goal goal) {
    switch (goal) {
        case RunPreferences::Goal::ownVoice:
            return "Лучше всего на ваших записях. Речь других людей может распознаваться заметно хуже — не подходит, "
                   "если вы записываете встречи, звонки или устройством пользуется кто-то ещё.";
        case RunPreferences::Goal::balanced:
            return "Подстраивается под ваш голос и лексику, а распознавание другой речи почти не меняется.";
        case RunPreferences::Goal::careful:
            return "Меньший выигрыш на ваших записях, зато распознавание другой речи остаётся таким же, как было.";
    }
    return {};
}

// `Numbers` decides whether the way digits are spelled in the user's texts takes part in training;
// `keepModel` leaves those spellings out.
std::string title(RunPreferences::Numbers numbers) {
    switch (numbers) {
        case RunPreferences::Numbers::keepModel:
            return "Как пишет модель";
        case RunPreferences::Numbers::learnClient:
            return "Как в моих текстах";
    }
    return {};
}

std::string detail(RunPreferences::Numbers numbers) {
    switch (numbers) {
        case RunPreferences::Numbers::keepModel:
            return "Числа в ваших текстах не учитываются при обучении: модель пишет их как раньше.";
        case RunPreferences::Numbers::learnClient:
            return "Модель учится писать числа так, как они записаны у вас (например, «2026», а не «две тысячи "
                   "двадцать шесть»). Выбирайте, если ваши тексты везде пишут числа одинаково.";
    }
    return {};
}

// `Length` has a title but no detail text here. Its effect on time appears through `duration`,
// which multiplies by the epoch count for the chosen length.
std::string title(RunPreferences::Length length) {
    switch (length) {
        case RunPreferences::Length::quick:
            return "Быстро";
        case RunPreferences::Length::standard:
            return "Стандарт";
        case RunPreferences::Length::thorough:
            return "Тщательно";
    }
    return {};
}

std::string title(RunPreferences::Proof proof) {
    switch (proof) {
        case RunPreferences::Proof::strict:
            return "Только доказанный выигрыш";
        case RunPreferences::Proof::lenient:
            return "Любой выигрыш";
    }
    return {};
}

// The lenient explanation names the same 5-hour mark that the littleData problem sentence gives as
// the start of reliable proof.
std::string detail(RunPreferences::Proof proof) {
    switch (proof) {
        case RunPreferences::Proof::strict:
            return "Модель принимается, только если выигрыш на ваших записях надёжно подтверждён.";
        case RunPreferences::Proof::lenient:
            return "Для тех, у кого записей меньше 5 часов: принимается любая модель, которая на проверке оказалась "
                   "лучше. Есть риск, что на деле она не лучше исходной.";
    }
    return {};
}

// Labels for the pipeline stages. A stage outside the listed cases gets the same empty-string
// fallback.
std::string title(ClientFineTune::PipelineStage stage) {
    switch (stage) {
        case ClientFineTune::PipelineStage::data:
            return "Подготовка записей";
        case ClientFineTune::PipelineStage::training:
            return "Обучение";
        case ClientFineTune::PipelineStage::export_:
            return "Сборка модели";
        case ClientFineTune::PipelineStage::evaluation:
            return "Проверка";
        case ClientFineTune::PipelineStage::verdict:
            return "Итог";
    }
    return {};
}

// An absent transcript means the recording has no text, so it is answered before the switch.
// `longText` is the only kind whose label says its text will be aligned.
std::string describe(std::optional<SourceRecording::Transcript> transcript) {
    if (!transcript) {
        return "нет текста";
    }
    switch (*transcript) {
        case SourceRecording::Transcript::subtitles:
            return "субтитры";
        case SourceRecording::Transcript::text:
            return "текст";
        case SourceRecording::Transcript::longText:
            return "текст, будет выровнен";
        case SourceRecording::Transcript::manifest:
            return "манифест";
    }
    return {};
}

}  // namespace OrvelinFineTune::Texts
