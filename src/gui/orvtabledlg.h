#ifndef ORV_ORVTABLEDLG_H
#define ORV_ORVTABLEDLG_H

// "Add Streams from Caster": pick a caster, download its source table, select
// streams and hand one stream line per selected stream to the main window.
// Keeps the recently used casters (with their accounts) in "casterUrlList".

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QUrl;

class orvTableDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit orvTableDlg(QWidget* parent);
    ~orvTableDlg() override;

    // The caster's source table through the process-wide cache of the
    // network layer; 0 on success, -1 with outTable empty on failure.
    static int getFullTable(const QString& casterHost, int casterPort, QStringList& outTable,
                            bool alwaysRead = false);

  signals:
    // One emission per accepted run; the receiver owns and deletes the list.
    void newMountPoints(QStringList* mountPoints);

  public slots:
    void accept() override;

  private slots:
    void slotGetTable();
    void slotWhatsThis();
    void slotCasterTable();
    void slotNewCaster(QString newCasterHost, QString newCasterPort);
    void slotCasterHostChanged(const QString& host);

  private:
    void addUrl(const QUrl& url);
    // True when the port field holds a number in 1..65535; else a warning.
    bool portAccepted();

    QComboBox* hostBox;
    QLineEdit* portEdit;
    QLineEdit* userEdit;
    QLineEdit* pwdEdit;
    QComboBox* versionBox;
    QPushButton* showButton;
    QPushButton* getTableButton;
    QPushButton* cancelButton;
    QPushButton* okButton;
    QPushButton* helpButton;
    QTableWidget* sourceTable;
    QStringList tableLines; // the caster's last reply, one entry per line
};

#endif
