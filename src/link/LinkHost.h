#pragma once

class CMSComm;
class COsServices;

// The status panel as the link controller sees it.
class CStatusPanelView {
  public:
    virtual ~CStatusPanelView() = default;
    virtual void UpdateStatus() = 0;
};

// The pages the link controller refreshes, in the order it tests them.
enum class LinkPage { Home, Dsl, Eth, Snm, EthGraph };

// The window that hosts the link: it owns the serial control, creates the
// status panel, refreshes pages and switches to the Home page.
class CLinkHost {
  public:
    virtual ~CLinkHost() = default;
    virtual CMSComm& Comm() = 0;
    virtual COsServices& OsServices() = 0;
    // The panel stays owned by the host; null for a host without one.
    virtual CStatusPanelView* CreateStatusPanel() = 0;
    // UpdatePage of the unit pages, UpdateGraph of the trend pages.
    virtual void RefreshPage(LinkPage page) = 0;
    virtual void ShowHomePage() = 0;
};
