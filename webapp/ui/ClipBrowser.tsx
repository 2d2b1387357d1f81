import { useCallback, useDeferredValue, useState } from "react";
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
    <div className="clip-browser">
      <ClipListPane
        clips={listedClips}
        selectedClip={listedSelection}
        activeTab={activeTab}
        setActiveTab={setActiveTab}
        onSelect={select}
      />

      <div className="clip-detail-pane">
        {selectedClip ? (
          <ClipDetail clip={selectedClip} onOpenEdit={onOpenEdit} />
        ) : (
          <div className="clip-placeholder">
            <div className="clip-placeholder-icon">📖</div>
            <p className="clip-placeholder-first">左側のリストから項目を選択してください</p>
            <p className="clip-placeholder-second">クリップの本文、カテゴリ、URL をここに表示します。</p>
          </div>
        )}
      </div>
    </div>
  );
}
