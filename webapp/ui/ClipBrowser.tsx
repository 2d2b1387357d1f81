import { useCallback, useDeferredValue, useState, type CSSProperties } from "react";
import type { ClipRecord } from "../db";
import ClipDetail from "./ClipDetail";
import type { ClipList } from "./clipList";
import ClipListPane from "./ClipListPane";
import { useLatest } from "./hooks/useLatest";
import type { StatusTabKey } from "./statusTabs";

interface ClipBrowserProps {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  setSelectedClip: (clip: ClipRecord) => void;
  onOpenEdit: () => void;
}

const row: CSSProperties = { display: "flex", flex: 1, overflow: "hidden", gap: "18px", minHeight: 0 };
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

// The record of `clip` in the list as it stands now. A card may still show a
// record the list has replaced since (the list is drawn a render late): a
// stored clip is found by its id, one never stored is the record as given.
function currentRecord(clips: ClipList, clip: ClipRecord): ClipRecord {
  if (clip.id === undefined) return clip;
  return clips.find(clip) ?? clip;
}

export default function ClipBrowser({ clips, selectedClip, setSelectedClip, onOpenEdit }: ClipBrowserProps) {
  const [activeTab, setActiveTab] = useState<StatusTabKey>("unorganized");
  // Drawing a long list must not hold up the clips that keep arriving: the
  // list and its mark follow as soon as the page has time, the detail card at once.
  const listedClips = useDeferredValue(clips);
  const listedSelection = useDeferredValue(selectedClip);
  const clipsRef = useLatest(clips);
  // Stays the same function across renders, so the list is not drawn again for it.
  const select = useCallback(
    (clip: ClipRecord) => setSelectedClip(currentRecord(clipsRef.current, clip)),
    [clipsRef, setSelectedClip],
  );

  return (
    <div style={row}>
      <ClipListPane
        clips={listedClips}
        selectedClip={listedSelection}
        activeTab={activeTab}
        setActiveTab={setActiveTab}
        onSelect={select}
      />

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
