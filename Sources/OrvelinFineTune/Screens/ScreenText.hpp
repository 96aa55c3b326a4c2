// The screens show the model's texts, which are UTF-8 std::strings.
#pragma once

#include <QString>
#include <string>

namespace OrvelinFineTune {

inline QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace OrvelinFineTune
