/*
 * Sets the process-wide application name, organization name and version, which Qt uses for default
 * settings and standard paths.
 */
#include "app/ApplicationIdentity.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace tavik {

void applyApplicationIdentity(QCoreApplication &application)
{
    Q_UNUSED(application);
    QCoreApplication::setApplicationName(u"tavik"_s);
    QCoreApplication::setOrganizationName(u"tavik"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVIK_VERSION));
}

} // namespace tavik
