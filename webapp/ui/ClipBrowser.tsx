import { useDeferredValue, useState } from "react";
import type { ClipRecord } from "../db";
import ClipDetail from "./ClipDetail";
import type { ClipList } from "./clipList";
import ClipListPane from "./ClipListPane";
import type { StatusTabKey } from "./statusTabs";

interface ClipBrowserProps {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  // Whether the stored clips have been asked for and the answer has come.
  loadAnswered: boolean;
  // Called with a card's clip, which may be a record the list has replaced since it was drawn.
  setSelectedClip: (clip: ClipRecord) => void;
  onOpenEdit: () => void;
}

export default function ClipBrowser({ clips, selectedClip, loadAnswered, setSelectedClip, onOpenEdit }: ClipBrowserProps) {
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
        loadAnswered={loadAnswered}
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
