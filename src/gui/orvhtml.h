#ifndef ORV_ORVHTML_H
#define ORV_ORVHTML_H

// The manual's browser: links are followed inside the program only.

#include <QTextBrowser>
#include <QUrl>

class orvHtml : public QTextBrowser
{
    Q_OBJECT
  public:
    orvHtml();
    ~orvHtml() override;

  public slots:
    void slotAnchorClicked(const QUrl& url);
};

#endif
