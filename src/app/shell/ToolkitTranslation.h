#pragma once

#include <QString>
#include <QTranslator>

#include <memory>
#include <vector>

namespace tavik {

// The toolkit's own texts (dialog buttons, tooltips, its error texts) in the application's
// language, from the toolkit's Chinese catalogues. The texts of the contexts that tavik's code
// reads to decide something (the WebSocket handshake's refusal, whose HTTP status is read from
// it) stay as the toolkit wrote them, whatever a catalogue holds for them.
class ToolkitTranslation : public QTranslator {
public:
    explicit ToolkitTranslation(QObject *parent = nullptr);
    ~ToolkitTranslation() override;

    // Loads the Chinese catalogues found in `folder`; false when none is there.
    bool loadCatalogues(const QString &folder);
    // A catalogue of another kind (a test's); consulted after those loaded before it.
    void addCatalogue(std::unique_ptr<QTranslator> catalogue);

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

    // Installs the catalogues of the toolkit's installation on the application, at its start;
    // logs a warning when the system has none.
    static void installOnApplication();

private:
    std::vector<std::unique_ptr<QTranslator>> m_catalogues;
};

} // namespace tavik
