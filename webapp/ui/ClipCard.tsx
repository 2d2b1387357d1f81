import { memo } from "react";
import type { ClipRecord } from "../db";
import { normalizeLineBreaks } from "./normalizeLineBreaks";
import { CARD_HEAD_LENGTH, textHead } from "./textPieces";

interface ClipCardProps {
  clip: ClipRecord;
  selected: boolean;
  onSelect: (clip: ClipRecord) => void;
}

function ClipCard({ clip, selected, onSelect }: ClipCardProps) {
  return (
    <div
      className={selected ? "clip-card clip-card--selected" : "clip-card"}
      data-testid="clip-card"
      aria-current={selected ? "true" : undefined}
      onClick={() => onSelect(clip)}
    >
      <p className="clip-card-text">{normalizeLineBreaks(textHead(clip.text, CARD_HEAD_LENGTH))}</p>
      <div className="clip-card-footer">
        <span className="clip-card-time">{clip.time}</span>
        {clip.classification ? <span className="tag clip-card-badge">{clip.classification}</span> : null}
      </div>
    </div>
  );
}

// Only cards whose clip or mark changed are drawn again when a clip arrives.
export default memo(ClipCard);
