#include "gui/orvhtml.h"

orvHtml::orvHtml() : QTextBrowser()
{
    connect(this, &QTextBrowser::anchorClicked, this, &orvHtml::slotAnchorClicked);
}

orvHtml::~orvHtml() = default;

// A link with a scheme (the embedded manual's own links, once resolved) is
// set here; the browser then leaves it at that, so each click is shown and
// recorded once. A bare ":name" is left to the browser's own handling.
void orvHtml::slotAnchorClicked(const QUrl& url)
{
    const QString text = url.toString();
    if (text.indexOf(':') != 0)
        setSource(url);
}
