#include "core/orvtransportcode.h"

namespace orvTransportCode
{
bool withoutCaster(const QByteArray& code) { return code == tcp || code == plainUdp || code == serial; }

bool withoutCaster(const QString& code) { return withoutCaster(code.toLatin1()); }

bool isSerial(const QByteArray& code) { return code == serial; }

bool isSerial(const QString& code) { return code == QLatin1String(serial); }
} // namespace orvTransportCode
