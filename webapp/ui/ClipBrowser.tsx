import { useDeferredValue, useState, type CSSProperties } from "react";
import { isSameClip, type ClipRecord } from "../db";
import ClipCard from "./ClipCard";
import ClipDetail from "./ClipDetail";
import { clipsOfTab, STATUS_TABS, type StatusTabKey } from "./statusTabs";

interface ClipBrowserProps {
  clips: ClipRecord[];
  selectedClip: ClipRecord | null;
  setSelectedClip: (clip: ClipRecord) => void;
  onOpenEdit: () => void;
}

const row: CSSProperties = { display: "flex", flex: 1, overflow: "hidden", gap: "18px", minHeight: 0 };
const listPane: CSSProperties = {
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
const listHead: CSSProperties = { padding: "22px 22px 10px 22px" };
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
const detailPane: CSSProperties = {
  width: "65%",
  padding: "10px 0 0 0",
  overflowY: "auto",
  display: "flex",
  flexDirection: "column",
  gap: "20px",
};
const placeholder: CSSProperties = {
  display: "flex",
  flexDirection: "column",
  alignItems: "center",
  justifyContent: "center",
  height: "100%",
  color: "var(--text-muted)",
  background: "linear-gradient(180deg, rgba(255,253,249,0.8), rgba(248,243,234,0.78))",
  borderRadius: "28px",
  border: "1px solid var(--line-soft)",
  boxShadow: "var(--shadow-md)",
};
const placeholderIcon: CSSProperties = { fontSize: "56px", marginBottom: "18px" };
const placeholderFirst: CSSProperties = { margin: 0, fontSize: "16px", color: "var(--text-main)", fontWeight: 600 };
const placeholderSecond: CSSProperties = { margin: "8px 0 0 0", fontSize: "13px", color: "var(--text-muted)" };

export default function ClipBrowser({ clips, selectedClip, setSelectedClip, onOpenEdit }: ClipBrowserProps) {
  const [activeTab, setActiveTab] = useState<StatusTabKey>("unorganized");
  // Drawing a long list must not hold up the clips that keep arriving: the list
  // follows as soon as the page has time, the detail card at once.
  const listed = useDeferredValue(clips);
  const shown = clipsOfTab(listed, activeTab);

  return (
    <div style={row}>
      <div style={listPane}>
        <div style={listHead}>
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
              onSelect={setSelectedClip}
            />
          ))
        )}
      </div>

      <div style={detailPane}>
        {selectedClip ? (
          <ClipDetail clip={selectedClip} onOpenEdit={onOpenEdit} />
        ) : (
          <div style={placeholder}>
            <div style={placeholderIcon}>📖</div>
            <p style={placeholderFirst}>左側のリストから項目を選択してください</p>
            <p style={placeholderSecond}>クリップの本文、カテゴリ、URL をここに表示します。</p>
          </div>
        )}
      </div>
    </div>
  );
}
