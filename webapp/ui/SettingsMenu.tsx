import { useEffect, useState, type CSSProperties } from "react";
import { countCategories, openDatabase } from "../db";
import { backButton, caption, panelCard } from "../styles/looks";
import AboutScreen from "./AboutScreen";
import CategoryManager from "./CategoryManager";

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

const view: CSSProperties = {
  display: "flex",
  flex: 1,
  overflowY: "auto",
  gap: "20px",
  minHeight: 0,
  alignItems: "flex-start",
};
const headRow: CSSProperties = {
  display: "flex",
  justifyContent: "space-between",
  alignItems: "center",
  gap: "10px",
  flexWrap: "wrap",
};
const heading: CSSProperties = { margin: 0, fontSize: "26px", fontWeight: 700, color: "var(--text-main)" };
const description: CSSProperties = { margin: 0, fontSize: "13px", color: "var(--text-muted)", lineHeight: 1.8 };
const tileGrid: CSSProperties = { display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: "14px" };
const tileStyle: CSSProperties = {
  minHeight: "120px",
  borderRadius: "18px",
  border: "1px solid rgba(47, 107, 85, 0.14)",
  background: "linear-gradient(145deg, rgba(255,255,255,0.85), rgba(241,249,243,0.85))",
  color: "var(--text-main)",
  textAlign: "left",
  padding: "14px",
  cursor: "pointer",
  opacity: 1,
  display: "flex",
  flexDirection: "column",
  justifyContent: "space-between",
};
const tileTitle: CSSProperties = { fontSize: "16px" };
const tileSubtitle: CSSProperties = { fontSize: "12px", color: "var(--text-muted)" };

export default function SettingsMenu({ currentPort, onOpenPortSetting, onAddPlugin, onBack }: SettingsMenuProps) {
  const [subView, setSubView] = useState<SubView>("menu");
  const [refreshKey, setRefreshKey] = useState(0);
  const [categoryCount, setCategoryCount] = useState(0);

  useEffect(() => {
    if (subView !== "menu") return;
    const loadCategoryCount = async () => {
      try {
        setCategoryCount(await countCategories(await openDatabase()));
      } catch {
        setCategoryCount(0);
      }
    };
    void loadCategoryCount();
  }, [subView, refreshKey]);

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
    <div style={view}>
      <div style={panelCard(20)}>
        <div style={headRow}>
          <div>
            <div style={caption}>Settings</div>
            <h2 style={heading}>⚙️ 設定メニュー</h2>
          </div>
          <button type="button" style={backButton({ bold: true })} onClick={() => onBack()}>
            ← 戻る
          </button>
        </div>
        <p style={description}>メニューから設定項目を選択してください。</p>
        <div style={tileGrid}>
          {tiles.map((tile) => (
            <button key={tile.key} type="button" style={tileStyle} onClick={tile.onClick}>
              <strong style={tileTitle}>{tile.title}</strong>
              <span style={tileSubtitle}>{tile.subtitle}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
