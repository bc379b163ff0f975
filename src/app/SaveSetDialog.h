#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace vantrell {

// The prompt for a package set's name.
class SaveSetDialog : public QDialog {
public:
    SaveSetDialog(QWidget* owner, const QString& proposedName);

    bool ok() const { return m_ok; }
    const QString& name() const { return m_name; }

    struct Result {
        bool ok = false;
        QString name;
    };
    // Runs the dialog modally; the name counts only when ok is true.
    static Result ask(QWidget* owner, const QString& proposedName);

private:
    void accept() override;

    QLineEdit* m_field;
    bool m_ok = false;
    QString m_name;
};

}  // namespace vantrell
