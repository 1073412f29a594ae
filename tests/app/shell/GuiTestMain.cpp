#include <QGuiApplication>

#include <gtest/gtest.h>

// Views need a GUI application; the test command runs them on the offscreen platform.
int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
