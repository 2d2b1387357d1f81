import { useEffect, useMemo, useState, type CSSProperties } from "react";
import type { ClipRecord } from "../db";
import { caption } from "../styles/looks";
import { normalizeLineBreaks } from "./normalizeLineBreaks";
import { safeHref } from "./safeHref";
import { TEXT_PIECE_LENGTH, textPieces } from "./textPieces";
import { visibleAddress } from "./visibleAddress";

interface ClipDetailProps {
  clip: ClipRecord;
  onOpenEdit: () => void;
}

const card: CSSProperties = {
  background: "linear-gradient(180deg, rgba(255,253,249,0.95), rgba(250,246,239,0.92))",
  padding: "28px",
  borderRadius: "28px",
  boxShadow: "var(--shadow-lg)",
  border: "1px solid var(--line-soft)",
  display: "flex",
  flexDirection: "column",
  gap: "22px",
  minHeight: "85%",
};
const headRow: CSSProperties = {
  display: "flex",
  justifyContent: "space-between",
  alignItems: "center",
  borderBottom: "1px solid var(--line-soft)",
  paddingBottom: "16px",
};
const timeLine: CSSProperties = { fontSize: "13px", color: "var(--text-muted)" };
const editButton: CSSProperties = {
  padding: "8px 14px",
  background: "var(--accent-soft)",
  color: "var(--accent-strong)",
  border: "1px solid rgba(47, 107, 85, 0.16)",
  borderRadius: "12px",
  cursor: "pointer",
  fontSize: "12px",
  fontWeight: 600,
  boxShadow: "0 10px 22px rgba(47, 107, 85, 0.08)",
};
const categoryRow: CSSProperties = { display: "flex", alignItems: "center", gap: "8px", flexWrap: "wrap" };
const categoryLabel: CSSProperties = { fontSize: "12px", fontWeight: 600, color: "var(--text-muted)" };
const chip: CSSProperties = {
  fontSize: "12px",
  backgroundColor: "rgba(47, 107, 85, 0.1)",
  color: "var(--accent-strong)",
  padding: "4px 10px",
  borderRadius: "999px",
  border: "1px solid rgba(47, 107, 85, 0.12)",
  fontWeight: 500,
};
const textBox: CSSProperties = {
  fontSize: "16px",
  lineHeight: 1.85,
  color: "var(--text-main)",
  whiteSpace: "pre-wrap",
  wordBreak: "break-word",
  flex: 1,
  padding: "22px 24px",
  background: "rgba(255,255,255,0.62)",
  borderRadius: "20px",
  border: "1px solid rgba(70, 92, 81, 0.08)",
  boxShadow: "inset 0 1px 0 rgba(255,255,255,0.55)",
};
const remarkBox: CSSProperties = {
  backgroundColor: "var(--warning-soft)",
  padding: "18px",
  borderRadius: "18px",
  border: "1px solid var(--warning-line)",
};
const remarkHeading: CSSProperties = {
  fontSize: "12px",
  color: "#9a6a16",
  display: "block",
  fontWeight: 700,
  marginBottom: "8px",
  letterSpacing: "0.04em",
};
const remarkText: CSSProperties = {
  margin: 0,
  fontSize: "14px",
  color: "#5d4726",
  lineHeight: 1.7,
  whiteSpace: "pre-wrap",
};
const sourceBox: CSSProperties = {
  backgroundColor: "rgba(255,255,255,0.6)",
  padding: "14px 18px",
  borderRadius: "18px",
  border: "1px solid rgba(70, 92, 81, 0.08)",
};
const sourceHeading: CSSProperties = {
  fontSize: "12px",
  color: "var(--text-muted)",
  display: "block",
  marginBottom: "6px",
  fontWeight: 600,
};
const sourceLink: CSSProperties = {
  color: "var(--accent)",
  fontSize: "13px",
  textDecoration: "none",
  wordBreak: "break-all",
  lineHeight: 1.6,
};

// The text as one block; a long one drawn piece by piece, each piece after the page has had a
// moment for whatever else waits (a click, a clip arriving).
function ClipText({ text }: { text: string }) {
  const pieces = useMemo(() => textPieces(normalizeLineBreaks(text), TEXT_PIECE_LENGTH), [text]);
  const [progress, setProgress] = useState({ pieces, drawn: 1 });
  const drawn = progress.pieces === pieces ? progress.drawn : 1;
  useEffect(() => {
    if (drawn >= pieces.length) return;
    const timer = setTimeout(() => setProgress({ pieces, drawn: drawn + 1 }), 0);
    return () => clearTimeout(timer);
  }, [pieces, drawn]);

  return (
    <div style={textBox} data-testid="clip-detail-text">
      {pieces.length === 1 ? pieces[0] : pieces.slice(0, drawn).map((piece, index) => <div key={index}>{piece}</div>)}
    </div>
  );
}

export default function ClipDetail({ clip, onOpenEdit }: ClipDetailProps) {
  return (
    <div style={card} data-testid="clip-detail">
      <div style={headRow}>
        <div>
          <div style={caption}>Detail View</div>
          <div style={timeLine} data-testid="clip-detail-time">⏰ 登録時間：{clip.time}</div>
        </div>
        <button type="button" style={editButton} onClick={() => onOpenEdit()}>
          ✏️ 編集
        </button>
      </div>

      {clip.categories.length > 0 ? (
        <div style={categoryRow}>
          <span style={categoryLabel}>📚 分類：</span>
          {clip.categories.map((name, index) => (
            <span key={index} style={chip} data-testid="clip-detail-category">
              {name}
            </span>
          ))}
        </div>
      ) : null}

      <ClipText text={clip.text} />

      {clip.remark ? (
        <div style={remarkBox}>
          <span style={remarkHeading}>📝 備考</span>
          <p style={remarkText} data-testid="clip-detail-remark">{clip.remark}</p>
        </div>
      ) : null}

      {clip.url ? (
        <div style={sourceBox}>
          <span style={sourceHeading}>🔗 出典URL</span>
          <a
            href={safeHref(clip.url)}
            target="_blank"
            rel="noreferrer"
            style={sourceLink}
            onMouseEnter={(event) => (event.currentTarget.style.textDecoration = "underline")}
            onMouseLeave={(event) => (event.currentTarget.style.textDecoration = "none")}
          >
            {visibleAddress(clip.url)}
          </a>
        </div>
      ) : null}
    </div>
  );
}
