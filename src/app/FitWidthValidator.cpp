#include "app/FitWidthValidator.h"

#include <QFontMetrics>

namespace vantrell {

FitWidthValidator::FitWidthValidator(QLineEdit* field) : QValidator(field), m_field(field) {}

QValidator::State FitWidthValidator::validate(QString& input, int&) const {
    // The room inside the frame, less a few pixels for the cursor and the margins.
    int room = m_field->width() - 8;
    if (room <= 0 || QFontMetrics(m_field->font()).horizontalAdvance(input) <= room) {
        return Acceptable;
    }
    return Invalid;
}

void FitWidthValidator::install(QLineEdit* field) {
    field->setValidator(new FitWidthValidator(field));
}

}  // namespace vantrell
