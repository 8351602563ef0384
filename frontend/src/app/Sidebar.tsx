import { useState, type ComponentType } from "react";
import { Link, useLocation } from "react-router";
import { BookOpen, Database, Folder, HardDrive, House, PanelLeftClose, PanelLeftOpen, PlayCircle, Settings } from "lucide-react";
import { t, useLang, type TextKey } from "../i18n";
import { frameTexts } from "../i18n/frame";
import { isNavActive, preloadRegistry } from "../lib/routes";
import { updateIsKnown } from "../desk/update/updateFlow";
import { useUpdateState } from "../desk/update/updateInstance";

const STORAGE_KEY = "vomar.sidebar.collapsed";

function readCollapsed(): boolean {
  try {
    const v = localStorage.getItem(STORAGE_KEY);
    return v === "0" ? false : true;
  } catch {
    return true;
  }
}

interface Item {
  route: string;
  label: TextKey;
  icon: ComponentType<{ size?: number; className?: string }>;
  accent?: boolean;
  title?: string;
}

// Built at render so the group titles follow the language.
const groups = (): { title: string | null; items: Item[] }[] => [
  { title: null, items: [{ route: "/", label: "nav.home", icon: House }] },
  { title: frameTexts.groupPractice, items: [{ route: "/replay", label: "nav.replay", icon: PlayCircle, accent: true }] },
  {
    title: frameTexts.groupAssets,
    items: [
      { route: "/projects", label: "nav.projects", icon: Folder },
      { route: "/data-center", label: "nav.dataCenter", icon: Database },
      { route: "/my-data", label: "nav.myData", icon: HardDrive },
    ],
  },
  { title: frameTexts.groupSystem, items: [{ route: "/settings", label: "nav.settings", icon: Settings }] },
];

const footer = (): Item => ({ route: "/learning", label: "nav.learning", icon: BookOpen, title: frameTexts.learningTitle });

function NavItem({ item, collapsed, path, dot = false }: { item: Item; collapsed: boolean; path: string; dot?: boolean }) {
  const active = isNavActive(item.route, path);
  const label = t(item.label);
  const Icon = item.icon;
  const preload = () => void preloadRegistry.preload(item.route);
  return (
    <Link
      to={item.route}
      data-nav={item.route}
      aria-current={active ? "page" : undefined}
      title={collapsed ? label : item.title}
      onMouseEnter={preload}
      onFocus={preload}
      className={[
        "relative flex items-center gap-2 rounded-md px-2 py-1.5 text-sm transition-colors",
        collapsed ? "justify-center" : "",
        active ? "bg-primary/10 text-primary" : "text-muted-foreground hover:bg-accent hover:text-accent-foreground",
      ].join(" ")}
    >
      {active && <span className="absolute left-0 top-1 bottom-1 w-[3px] rounded-full bg-primary" />}
      <Icon size={collapsed ? 17 : 16} className={item.accent ? "text-primary" : undefined} />
      {!collapsed && <span className="truncate">{label}</span>}
      {dot && <span data-nav-dot className="absolute top-1 right-1 h-2 w-2 rounded-full bg-warning" />}
    </Link>
  );
}

export function Sidebar() {
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const { pathname } = useLocation();
  useLang();
  const updateKnown = updateIsKnown(useUpdateState());
  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    try {
      localStorage.setItem(STORAGE_KEY, next ? "1" : "0");
    } catch {
      // a failed write is ignored
    }
  };
  return (
    <nav
      data-sidebar
      data-collapsed={collapsed ? "1" : "0"}
      className="flex h-full shrink-0 flex-col border-r border-border bg-card transition-[width] duration-200"
      style={{ width: collapsed ? "3.5rem" : "10rem" }}
    >
      <div className={`flex items-center gap-2 p-2 ${collapsed ? "flex-col" : ""}`}>
        <img src="/app-logo.png" alt={frameTexts.productName} width={32} height={32} className="rounded-md" />
        {!collapsed && <span className="flex-1 truncate text-sm font-semibold">{frameTexts.productName}</span>}
        <button
          type="button"
          data-sidebar-toggle
          onClick={toggle}
          title={collapsed ? frameTexts.expandSidebar : frameTexts.collapseSidebar}
          className="rounded p-1 text-muted-foreground hover:bg-accent"
        >
          {collapsed ? <PanelLeftOpen size={16} /> : <PanelLeftClose size={16} />}
        </button>
      </div>
      <div className="flex flex-1 flex-col gap-1 overflow-y-auto px-2 scrollbar-none">
        {groups().map((group, i) => (
          <div key={i} className="flex flex-col gap-1">
            {i > 0 &&
              (collapsed ? (
                <div className="mx-2 my-1 h-px bg-border" />
              ) : (
                <div className="px-2 pt-2 text-xs text-muted-foreground">{group.title}</div>
              ))}
            {group.items.map((item) => (
              <NavItem key={item.route} item={item} collapsed={collapsed} path={pathname} dot={item.route === "/settings" && updateKnown} />
            ))}
          </div>
        ))}
      </div>
      <div className="border-t border-border p-2">
        <NavItem item={footer()} collapsed={collapsed} path={pathname} />
      </div>
    </nav>
  );
}
