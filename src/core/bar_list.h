#pragma once
// Bar lists: short texts whose pieces are separated by barChar.
#include <QString>

namespace vyk {

inline constexpr char16_t barChar = u'|';
inline constexpr int barListCapacity = 255;

// Cuts the first piece off `source` (shortened in place) into `dest`.
void cutAtBar(QString& source, int maxLen, QString& dest);

// What is left of a text handed over as a single-byte short text of
// `capacity` characters in the 8-bit code page.
QString toShortText(const QString& text, int capacity);

}  // namespace vyk
