#ifndef ORV_ORVLOGTEXT_H
#define ORV_ORVLOGTEXT_H

// Text from outside (a caster's reply, a source table, an antenna
// descriptor) made fit for one log line, so that no peer can start a line
// of its own in the log.

#include <QByteArray>

// Line ends become " | " (trailing ones are dropped), every other control
// or non-ASCII byte '?'; cut to maxLength characters.
QByteArray orvOneLine(const QByteArray& text, int maxLength = 512);

#endif
