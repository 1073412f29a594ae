/*
 * Checks the translator that puts the toolkit's own texts into Chinese: it loads the catalogues
 * installed with Qt, reports a folder that has none, and leaves the WebSocket refusal
 * untranslated, because WebSocketHandshakeDelegate reads the HTTP status out of that text. Lookups
 * go through QCoreApplication::translate, so a translator has to be installed on the application
 * first.
 */
#include "app/shell/ToolkitTranslation.h"

#include "core/backend/WebSocketHandshakeDelegate.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// A catalogue that has a translation for every text: its own words around the text's placeholders.
class EverythingCatalogue : public QTranslator {
public:
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        // Keeps the placeholders, so that arg() still has a place for its values: a text with %1
        // and %2 becomes 译文：%1：%2.
        QString translated = u"译文"_s;
        for (const QString &placeholder : {u"%1"_s, u"%2"_s}) {
            if (QString::fromUtf8(sourceText).contains(placeholder))
                translated += u"："_s + placeholder;
        }
        return translated;
    }
    // The base class would answer true, as no file was ever loaded into this translator.
    bool isEmpty() const override { return false; }
};

// Installed on the application for one test, removed after it.
struct Installed {
    explicit Installed(QTranslator &translator) : translator(translator)
    {
        QCoreApplication::installTranslator(&translator);
    }
    ~Installed() { QCoreApplication::removeTranslator(&translator); }
    // Only a reference, so the translator has to be declared before this object and thus outlive
    // it.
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
    EXPECT_EQ(QCoreApplication::translate("QAbstractSocket", "Connection refused"), u"译文"_s);
    const char *source = "QWebSocketPrivate::processHandshake: Unhandled http status code: %1 (%2).";
    const QString refusal = QCoreApplication::translate("QWebSocket", source);
    // Works only if the source text came back unchanged: filled in, it reads "code: 503 (Service
    // Unavailable)".
    EXPECT_EQ(WebSocketHandshakeDelegate::statusFromErrorText(refusal.arg(503).arg(u"Service Unavailable"_s)), 503);
    // The catalogue's own text for it would hide the status.
    const QString translated = EverythingCatalogue().translate("QWebSocket", source, nullptr, -1);
    EXPECT_EQ(WebSocketHandshakeDelegate::statusFromErrorText(translated.arg(503).arg(u"Service Unavailable"_s)),
              std::nullopt);
}
