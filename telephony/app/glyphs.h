#pragma once
// The program's pictures, drawn at run time: tool-bar buttons, status pictures and the LED,
// named as the bitmap resources they stand for ("OFFHOOK", "ONHOOK", "HOLD", "UNHOLD",
// "PARK", "UNPARK", "3PTY", "BOOK", "LOG", "FORWARD", "SPEAKER", "MICRO", "CASETTE", "NEW",
// "DELETE", "OUTLOOK", "LED_ROT", "LED_ROT_DUNKEL", and "STOP" for the sound player;
// "<name>_OFF" gives the greyed "off" look).

#include <QPixmap>
#include <QString>

namespace kalvex {

QPixmap Glyph(const QString& name, int size = 16);

}  // namespace kalvex
