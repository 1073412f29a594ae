#pragma once

#include "app/shell/PreviewAppearance.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

namespace tavik::test {

// Loads a snippet of QML that uses the views module into an offscreen window, in the appearance
// the test asks for.
class ViewFixture : public ::testing::Test {
protected:
    ViewFixture() { m_engine.addImportPath(QStringLiteral("qrc:/")); }
    ~ViewFixture() override { QGuiApplication::setPalette(QPalette()); }

    void useAppearance(bool dark) { applyPreviewAppearance(dark ? PreviewAppearance::dark : PreviewAppearance::light); }

    // `body` is the content of a 600×400 window; returns the window's content root.
    QQuickItem *load(const QString &body)
    {
        const QString source = QStringLiteral("import QtQuick\nimport QtQuick.Window\nimport Tavik.Views\n"
                                              "Window { width: 600; height: 400; visible: true\n")
            + body + QStringLiteral("\n}\n");
        QQmlComponent component(&m_engine);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        QCoreApplication::processEvents();
        return m_window->contentItem();
    }

    // Items made by repeaters hang in the item tree rather than the object tree: both are searched.
    template<typename T = QQuickItem>
    T *find(const QString &objectName) const
    {
        if (!m_window)
            return nullptr;
        if (T *object = m_window->findChild<T *>(objectName))
            return object;
        const QList<QQuickItem *> items = findAll(m_window->contentItem(), objectName);
        return items.isEmpty() ? nullptr : qobject_cast<T *>(items.constFirst());
    }

    static QList<QQuickItem *> findAll(QQuickItem *root, const QString &objectName)
    {
        QList<QQuickItem *> found;
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == objectName)
                found.append(child);
            found.append(findAll(child, objectName));
        }
        return found;
    }

    QVariant property(const QString &objectName, const char *name) const
    {
        QObject *object = find<QObject>(objectName);
        EXPECT_NE(object, nullptr) << objectName.toStdString();
        return object ? object->property(name) : QVariant();
    }

    // Whether the item of that name is made from the views module's component `type` (a QML type's
    // class is named after its component, with a suffix).
    bool isMadeFrom(const QString &objectName, const char *type) const
    {
        const QObject *object = find<QObject>(objectName);
        EXPECT_NE(object, nullptr) << objectName.toStdString();
        for (const QMetaObject *meta = object ? object->metaObject() : nullptr; meta; meta = meta->superClass()) {
            if (QByteArray(meta->className()).startsWith(QByteArray(QByteArray(type) + "_QMLTYPE_")))
                return true;
        }
        return false;
    }

    QColor color(const QString &objectName, const char *name = "color") const
    {
        return property(objectName, name).value<QColor>();
    }

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

} // namespace tavik::test
