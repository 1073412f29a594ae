#include "app/shell/ToolkitTranslation.h"

#include "core/backend/WebSocketHandshakeDelegate.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// A catalogue that has a translation for every text.
class EverythingCatalogue : public QTranslator {
public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return u"译文："_s + QString::fromUtf8(sourceText);
    }
    bool isEmpty() const override { return false; }
};

// Installed on the application for one test, removed after it.
struct Installed {
    explicit Installed(QTranslator &translator) : translator(translator)
    {
        QCoreApplication::installTranslator(&translator);
    }
    ~Installed() { QCoreApplication::removeTranslator(&translator); }
    QTranslator &translator;
};

} // namespace

TEST(ToolkitTranslationTest, TheSystemsCatalogueMakesTheToolkitsDialogsChinese)
{
    ToolkitTranslation translation;
    ASSERT_TRUE(translation.loadCatalogues(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    Installed installed(translation);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"取消"_s);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Create New Folder"), u"新建文件夹"_s);
}

TEST(ToolkitTranslationTest, NoCatalogueInAnEmptyFolder)
{
    ToolkitTranslation translation;
    EXPECT_FALSE(translation.loadCatalogues(u"/nonexistent-folder"_s));
    EXPECT_TRUE(translation.isEmpty());
}

TEST(ToolkitTranslationTest, AWebSocketRefusalKeepsTheTextItsStatusIsReadFrom)
{
    ToolkitTranslation translation;
    translation.addCatalogue(std::make_unique<EverythingCatalogue>());
    Installed installed(translation);
    // Other contexts take the catalogue's text.
    EXPECT_EQ(QCoreApplication::translate("QAbstractSocket", "Connection refused"), u"译文：Connection refused"_s);
    const QString refusal = QCoreApplication::translate(
        "QWebSocket", "QWebSocketPrivate::processHandshake: Unhandled http status code: %1 (%2).");
    EXPECT_EQ(WebSocketHandshakeDelegate::statusFromErrorText(refusal.arg(503).arg(u"Service Unavailable"_s)), 503);
}
