import { memo, type CSSProperties } from "react";
import { isSameClip, type ClipRecord } from "../db";
import ClipCard from "./ClipCard";
import { clipsOfTab, STATUS_TABS, type StatusTabKey } from "./statusTabs";

interface ClipListPaneProps {
  clips: ClipRecord[];
  selectedClip: ClipRecord | null;
  activeTab: StatusTabKey;
  setActiveTab: (key: StatusTabKey) => void;
  onSelect: (clip: ClipRecord) => void;
}

const pane: CSSProperties = {
  width: "35%",
  background: "linear-gradient(180deg, rgba(255,253,249,0.94), rgba(248,243,234,0.9))",
  overflowY: "auto",
  display: "flex",
  flexDirection: "column",
  border: "1px solid var(--line-soft)",
  borderRadius: "26px",
  boxShadow: "var(--shadow-md)",
  backdropFilter: "blur(14px)",
};
const head: CSSProperties = { padding: "22px 22px 10px 22px" };
const tabStrip: CSSProperties = {
  display: "flex",
  gap: "8px",
  marginBottom: "10px",
  background: "rgba(255,255,255,0.55)",
  border: "1px solid rgba(70, 92, 81, 0.1)",
  borderRadius: "999px",
  padding: "4px",
};
function tabStyle(active: boolean): CSSProperties {
  return {
    border: "none",
    borderRadius: "999px",
    padding: "6px 12px",
    fontSize: "12px",
    letterSpacing: "0.02em",
    cursor: "pointer",
    transition: "all 0.15s ease",
    color: active ? "var(--accent-strong)" : "var(--text-soft)",
    background: active ? "rgba(47, 107, 85, 0.14)" : "transparent",
    fontWeight: active ? 700 : 500,
  };
}
const countLine: CSSProperties = { fontSize: "22px", fontWeight: 700, color: "var(--text-main)" };
const emptyList: CSSProperties = {
  padding: "40px 20px",
  textAlign: "center",
  color: "var(--text-muted)",
  fontStyle: "italic",
};

function ClipListPane({ clips, selectedClip, activeTab, setActiveTab, onSelect }: ClipListPaneProps) {
  const shown = clipsOfTab(clips, activeTab);
  return (
    <div style={pane}>
      <div style={head}>
        <div style={tabStrip} role="tablist">
          {STATUS_TABS.map((tab) => (
            <button
              key={tab.key}
              type="button"
              role="tab"
              aria-selected={tab.key === activeTab}
              style={tabStyle(tab.key === activeTab)}
              onClick={() => setActiveTab(tab.key)}
            >
              {tab.label}
            </button>
          ))}
        </div>
        <div style={countLine}>{shown.length} 件のクリップ</div>
      </div>
      {shown.length === 0 ? (
        <div style={emptyList}>データがありません。</div>
      ) : (
        shown.map((clip, index) => (
          <ClipCard
            key={clip.id ?? `${clip.time}\n${clip.text}\n${index}`}
            clip={clip}
            selected={selectedClip !== null && isSameClip(selectedClip, clip)}
            onSelect={onSelect}
          />
        ))
      )}
    </div>
  );
}

// Drawn again only when its own inputs change, not on every change of App.
export default memo(ClipListPane);
