import { useDeferredValue, useState } from "react";
import type { ClipRecord } from "../db";
import ClipDetail from "./ClipDetail";
import type { ClipList } from "./clipList";
import type { ListLoad } from "./clipStore";
import ClipListPane from "./ClipListPane";
import type { StatusTabKey } from "./statusTabs";

interface ClipBrowserProps {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  listLoad: ListLoad;
  // Called with a card's clip, which may be a record the list has replaced since it was drawn.
  setSelectedClip: (clip: ClipRecord) => void;
  onOpenEdit: () => void;
}

export default function ClipBrowser({ clips, selectedClip, listLoad, setSelectedClip, onOpenEdit }: ClipBrowserProps) {
  const [activeTab, setActiveTab] = useState<StatusTabKey>("unorganized");
  // Drawing a long list must not hold up the clips that keep arriving: the
  // list and its mark follow as soon as the page has time, the detail card at once.
  const listedClips = useDeferredValue(clips);
  const listedSelection = useDeferredValue(selectedClip);

  return (
    <div className="clip-browser">
      <ClipListPane
        clips={listedClips}
        selectedClip={listedSelection}
        listLoad={listLoad}
        activeTab={activeTab}
        setActiveTab={setActiveTab}
        onSelect={setSelectedClip}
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
