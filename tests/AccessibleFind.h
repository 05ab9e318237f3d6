#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QString>

// The control named `name` under `root`, as assistive technology finds it.
inline QAccessibleInterface* FindByName(QAccessibleInterface* root, const QString& name) {
    if (!root)
        return nullptr;
    if (root->text(QAccessible::Name) == name)
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface* found = FindByName(root->child(i), name))
            return found;
    return nullptr;
}
