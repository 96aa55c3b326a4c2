/*
 * Builds each UnpackError case with its fixed Russian user message through the private
 * constructor; only unsupportedEntry also stores the entry's name, so entryName() is empty for
 * every other case.
 */
#include "ClientFineTune/InputArchive.hpp"

namespace ClientFineTune::InputArchive {

UnpackError::UnpackError(Case errorCase, const std::string& message) : std::runtime_error(message), case_(errorCase) {}

UnpackError UnpackError::unsupportedEntry(const std::string& entryName) {
    // The name is both spliced into the message and kept in entryName_, so callers can show or
    // compare it without parsing what().
    UnpackError error(Case::unsupportedEntry, "В архиве есть недопустимый объект: " + entryName + ".");
    error.entryName_ = entryName;
    return error;
}

UnpackError UnpackError::tooLarge() { return {Case::tooLarge, "Архив повреждён: файлы в нём больше, чем заявлено."}; }

UnpackError UnpackError::notEnoughSpace() {
    return {Case::notEnoughSpace, "На диске не хватает места, чтобы распаковать архив."};
}

UnpackError UnpackError::damaged() {
    return {Case::damaged, "Архив повреждён или передан не до конца. Выгрузите записи из Orvelin ещё раз."};
}

}  // namespace ClientFineTune::InputArchive
