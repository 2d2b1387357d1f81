import { useState } from "react";
import { countCategories } from "../db";
import AboutScreen from "./AboutScreen";
import CategoryManager from "./CategoryManager";
import { useCategories } from "./hooks/useCategories";

interface SettingsMenuProps {
  currentPort: number;
  onOpenPortSetting: () => void;
  onAddPlugin: () => Promise<void>;
  onBack: () => void;
}

type SubView = "menu" | "category" | "about";

interface Tile {
  key: string;
  title: string;
  subtitle: string;
  onClick: () => void;
}

export default function SettingsMenu({ currentPort, onOpenPortSetting, onAddPlugin, onBack }: SettingsMenuProps) {
  const [subView, setSubView] = useState<SubView>("menu");
  const [refreshKey, setRefreshKey] = useState(0);
  // Loaded again whenever the menu is shown, and when the category manager reports a change.
  const { value: categoryCount } = useCategories(countCategories, 0, { active: subView === "menu", refresh: refreshKey });

  if (subView === "category") {
    return <CategoryManager onBack={() => setSubView("menu")} onChanged={() => setRefreshKey((key) => key + 1)} />;
  }
  if (subView === "about") {
    return <AboutScreen onBack={() => setSubView("menu")} currentPort={currentPort} />;
  }

  const tiles: Tile[] = [
    {
      key: "plugin",
      title: "プラグイン追加",
      subtitle: "ブラウザ拡張機能（プラグイン）の追加方法は、公式ドキュメントをご参照ください。",
      onClick: () => void onAddPlugin(),
    },
    { key: "port", title: "Port設定", subtitle: `現在: ${currentPort}`, onClick: onOpenPortSetting },
    { key: "category", title: "分類管理", subtitle: `${categoryCount} 件のカテゴリ`, onClick: () => setSubView("category") },
    { key: "about", title: "Snipfoldについて", subtitle: "アプリ情報", onClick: () => setSubView("about") },
  ];

  return (
    <div className="settings-menu">
      <div className="panel-card panel-card--roomy">
        <div className="settings-menu-head">
          <div>
            <div className="caption">Settings</div>
            <h2 className="settings-menu-heading">⚙️ 設定メニュー</h2>
          </div>
          <button type="button" className="button button-secondary button-back button-back--bold" onClick={() => onBack()}>
            ← 戻る
          </button>
        </div>
        <p className="settings-menu-description">メニューから設定項目を選択してください。</p>
        <div className="settings-tiles">
          {tiles.map((tile) => (
            <button key={tile.key} type="button" className="settings-tile" onClick={tile.onClick}>
              <strong className="settings-tile-title">{tile.title}</strong>
              <span className="settings-tile-subtitle">{tile.subtitle}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
