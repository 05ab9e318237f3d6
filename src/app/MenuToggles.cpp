/*
 * Installs a Qt accessibility factory that replaces the interfaces of menus holding at least one
 * checkable action, and of the actions shown in them. Any other menu or action gets nullptr from
 * the factory and keeps Qt's own interface. A ToggleMenu lists every action of its menu as a child
 * and hangs itself under the menu-bar item that opens it. Each child is a MenuEntry, whose role is
 * CheckBox for a toggle and MenuItem or Separator otherwise. Its state always carries the
 * checkable flag alongside checked.
 */
#include "MenuToggles.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace {

// A menu text without its mnemonic marks; "&&" is a literal "&".
QString WithoutMnemonic(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "&File" gives "File" and "A&&B" gives "A&B"; a trailing "&" stays, since no character
        // follows it.
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

// A checkable separator does not count, matching MenuEntry::Toggle.
bool HasToggle(const QMenu* menu) {
    for (const QAction* action : menu->actions())
        if (action->isCheckable() && !action->isSeparator())
            return true;
    return false;
}

// The menu that shows `action` and holds a toggle, if any.
QMenu* ToggleMenuOf(const QAction* action) {
    // An action can be shown by several widgets (menu bar, menus); the first toggle-holding menu
    // among them is the one it reports to.
    for (QObject* owner : action->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(owner); menu && HasToggle(menu))
            return menu;
    return nullptr;
}

// An item of a menu that holds toggles: a toggle is a check box, anything
// else the menu item (or separator) Qt's own interface makes of it.
class MenuEntry final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    MenuEntry(QAction* action, QMenu* menu) : action(action), menu(menu) {}

    // Both pointers turn null when their object is deleted; every member that touches them checks
    // this first, directly or through isValid.
    bool isValid() const override { return action && menu; }
    QObject* object() const override { return action; }
    QWindow* window() const override { return menu ? menu->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(menu);
    }
    // A submenu is the one child of its item.
    QAccessibleInterface* child(int index) const override {
        // Only an item that opens a submenu has a child, at index 0.
        return index == 0 && action && action->menu()
                   ? QAccessible::queryAccessibleInterface(action->menu())
                   : nullptr;
    }
    int childCount() const override { return action && action->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* c) const override {
        return c && action && action->menu() && c->object() == action->menu() ? 0 : -1;
    }
    // x and y are screen coordinates, the same space rect() reports.
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* sub = child(0);
        return sub && sub->rect().contains(x, y) ? sub : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!action)
            return {};
        switch (t) {
        case QAccessible::Name:
            return WithoutMnemonic(action->text());
        // An explicit shortcut wins; otherwise the mnemonic is used, e.g. "&Connect" yields Alt+C.
        case QAccessible::Accelerator:
            return action->shortcut().isEmpty()
                       ? QKeySequence::mnemonic(action->text()).toString(QKeySequence::NativeText)
                       : action->shortcut().toString(QKeySequence::NativeText);
        case QAccessible::Description:
            return action->statusTip();
        default:
            return {};
        }
    }
    // The text comes from the action, so writes from assistive technology are ignored.
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        // actionGeometry is in the menu's coordinates; accessibility wants the rectangle on
        // screen.
        const QRect local = menu->actionGeometry(action);
        return QRect(menu->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        if (action && action->isSeparator())
            return QAccessible::Separator;
        return Toggle() ? QAccessible::CheckBox : QAccessible::MenuItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid())
            return s;
        // Separators are reported disabled, and every item is invisible while its menu is closed.
        s.checkable = Toggle();
        s.checked = action->isChecked();
        s.disabled = action->isSeparator() || !action->isEnabled();
        s.invisible = !menu->isVisible() || !action->isVisible();
        s.focused = menu->activeAction() == action;
        return s;
    }

    // Only the action interface is offered; any other interface type yields nullptr.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    // QAccessibleActionInterface
    QStringList actionNames() const override {
        // Separators and disabled items offer no action at all; an item with a submenu offers only
        // "show menu".
        if (!isValid() || action->isSeparator() || !action->isEnabled())
            return {};
        if (action->menu())
            return {showMenuAction()};
        return {Toggle() ? toggleAction() : pressAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid() || !action->isEnabled())
            return;
        // "Show menu" makes the item the menu's active action; toggle and press both trigger it,
        // which flips a checkable action.
        if (name == showMenuAction() && action->menu())
            menu->setActiveAction(action);
        else if (name == toggleAction() || name == pressAction())
            action->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    // Shared by role, state and actionNames, so the three always agree on what a toggle is.
    bool Toggle() const { return action->isCheckable() && !action->isSeparator(); }

    QPointer<QAction> action;
    QPointer<QMenu> menu;
};

// A menu that holds toggles, so that its items are the entries above and it
// knows each one's place (Qt's own menu only places menu items).
class ToggleMenu final : public QAccessibleWidget {
  public:
    explicit ToggleMenu(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

    // Separators are counted too, so child indexes match the menu's own action order.
    int childCount() const override { return int(Menu()->actions().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAction*> actions = Menu()->actions();
        return index >= 0 && index < actions.size()
                   ? QAccessible::queryAccessibleInterface(actions[index])
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        return c ? int(Menu()->actions().indexOf(qobject_cast<QAction*>(c->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The screen point is mapped into the menu's coordinates before the hit test.
        QAction* action = Menu()->actionAt(Menu()->mapFromGlobal(QPoint(x, y)));
        return action ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    // Under the menu bar's item that opens it, as Qt places a menu.
    QAccessibleInterface* parent() const override {
        // Among the menu bar or other menus that show this menu's opener action, finds the child
        // interface whose object is that action; when none matches, it falls back to the widget's
        // parent.
        const QAction* opener = Menu()->menuAction();
        for (QObject* owner : opener->associatedObjects())
            if (qobject_cast<QMenuBar*>(owner) || (qobject_cast<QMenu*>(owner) && owner != Menu()))
                if (QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(owner))
                    for (int i = 0; i < bar->childCount(); ++i)
                        if (QAccessibleInterface* item = bar->child(i);
                            item && item->object() == opener)
                            return item;
        return QAccessibleWidget::parent();
    }
    QString text(QAccessible::Text t) const override {
        // An explicit accessible name wins over the title.
        if (t == QAccessible::Name && Menu()->accessibleName().isEmpty())
            return WithoutMnemonic(Menu()->title());
        return QAccessibleWidget::text(t);
    }

  private:
    // The widget is always the QMenu handed to the constructor.
    QMenu* Menu() const { return static_cast<QMenu*>(widget()); }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    // Qt asks by class name; returning nullptr leaves Qt's own interface for the object.
    if (className == QLatin1String("QMenu")) {
        auto* menu = qobject_cast<QMenu*>(object);
        return menu && HasToggle(menu) ? new ToggleMenu(menu) : nullptr;
    }
    if (className == QLatin1String("QAction")) {
        auto* action = qobject_cast<QAction*>(object);
        QMenu* menu = action ? ToggleMenuOf(action) : nullptr;
        // An action shown in no toggle-holding menu keeps Qt's own interface.
        return menu ? new MenuEntry(action, menu) : nullptr;
    }
    return nullptr;
}

} // namespace

void ShowMenuTogglesAsCheckBoxes() {
    // A function-local static is initialised once, so the factory is installed at most once
    // however often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}
