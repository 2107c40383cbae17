#ifndef ORV_ORVCASTERTABLEDLG_H
#define ORV_ORVCASTERTABLEDLG_H

// "Select Broadcaster": the public list of NTRIP casters, downloaded over
// NTRIP 1 while the dialog is built; every caster the user accepts goes to
// the source-table dialog as host and port.

#include <QDialog>
#include <QString>

class QPushButton;
class QTableWidget;

class orvCasterTableDlg : public QDialog
{
    Q_OBJECT
  public:
    // Downloads the list (blocking, bounded by the transport's limits),
    // builds the dialog and shows it; the caller runs it modally.
    explicit orvCasterTableDlg(QWidget* parent);
    ~orvCasterTableDlg() override;

    // The setting that names the caster-list server: a host name, optionally
    // followed by ":" and a port (2101 when none is given).
    static const char* const serverKey;
    static const char* const defaultServer;
    static const int defaultPort = 2101;

  signals:
    // One emission per selected row, bottom row first.
    void newCaster(QString newCasterHost, QString newCasterPort);

  public slots:
    virtual void slotAcceptCasterTable();
    virtual void slotWhatsThis();

  private:
    QTableWidget* casterListTable;
    QPushButton* okButton;
    QPushButton* cancelButton;
    QPushButton* helpButton;
};

#endif
