#include "net/orvnetquery.h"

#include "core/orvapp.h"

orvNetQuery::orvNetQuery()
{
    if (auto* app = qobject_cast<orvApp*>(QCoreApplication::instance()))
        connect(this, &orvNetQuery::newMessage, app, &orvApp::slotMessage);
}

orvNetQuery::~orvNetQuery() = default;

void orvNetQuery::sendNMEA(const QByteArray& gga)
{
    stop();
    startRequest(url, gga);
}
