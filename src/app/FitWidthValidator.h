#pragma once

#include <QLineEdit>
#include <QValidator>

namespace vantrell {

// Accepts a text only while it fits the width of its field, the behaviour of an edit field
// that does not scroll horizontally.
class FitWidthValidator : public QValidator {
public:
    explicit FitWidthValidator(QLineEdit* field);
    State validate(QString& input, int& pos) const override;

    // Installs the validator on the field.
    static void install(QLineEdit* field);

private:
    QLineEdit* m_field;
};

}  // namespace vantrell
